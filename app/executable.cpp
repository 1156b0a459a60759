// The programme's entry. What the executable links besides the console
// library (driver backend, port service, clock, stand-in policy) makes it
// what it is.
#include "app/console.h"

int main(int argc, char** argv) { return console_main(argc, argv); }
