// Rig controls of the stand-in driver DLL for test rigs (see
// standin_rig_control.cpp). A rig finds them in the loaded DLL by name;
// these declarations give their types.
#ifndef TARVO_SIM_STANDIN_RIG_CONTROL_H
#define TARVO_SIM_STANDIN_RIG_CONTROL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void tarvo_rig_start(const char* const* serials, const char* const* descriptions, uint32_t count);
void tarvo_rig_line_send(uint32_t adapter, const uint8_t* bytes, uint32_t count, uint32_t after_ms);
uint32_t tarvo_rig_host_bytes(uint32_t adapter, uint8_t* buffer, uint32_t size);
void tarvo_rig_unplug(uint32_t adapter, uint32_t after_ms);
int tarvo_rig_rts_asserted(uint32_t adapter);

#ifdef __cplusplus
}
#endif

#endif
