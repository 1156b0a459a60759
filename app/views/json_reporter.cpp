// The --json view: the run's events, one JSON object a line on standard
// output (app/run/run_events.h), in place of the console text; or the same
// lines into another sink (the station's page, --serve), without the notes.
#include <cstdio>
#include <utility>

#include "app/run/run_events.h"
#include "app/run/run_record.h"
#include "app/views/progress.h"
#include "app/views/reporters.h"

namespace {

// Writes the event's line and a line end to standard output at once, and
// flushes it, so a reader sees every event as it happens.
void emit_event(const std::string& line) {
    const std::string whole = line + "\n";
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

// A gang's units: each child's own events passed on as they come; the end
// of a unit whose run told none, made here from its outcome.
class JsonGang : public GangReporter {
public:
    JsonGang(const GangStart& gang, const EventSink& sink, bool notes)
        : gang_id_(gang.gang_id), units_(gang.units), sink_(sink), notes_(notes) {}

    void unit_event(size_t /*k*/, const std::string& line) override { sink_(line); }
    void unit_ended(size_t k, const GangOutcome& outcome, bool told_by_run) override {
        if (told_by_run || k >= units_.size()) return;
        const GangUnit& unit = units_[k];
        sink_(outcome.handed ? run_ended_event(RunIdentity{outcome.record.run_id, gang_id_, unit.name, unit.slot,
                                                           outcome.record.unit_address},
                                               run_record_json(outcome.record))
                             : run_ended_without_record_event(gang_id_, unit.name, unit.slot, outcome.ended));
    }
    // Standard output carries the events only.
    void note(const std::string& text) override {
        if (notes_) std::fprintf(stderr, "%s\n", text.c_str());
    }

private:
    std::string gang_id_;
    std::vector<GangUnit> units_;
    const EventSink& sink_;
    bool notes_;
};

class JsonReporter : public Reporter {
public:
    // `notes`: the lines for the operator go to standard error (the view of
    // --json); a sink of events alone leaves them to the view beside it.
    JsonReporter(EventSink sink, bool notes) : sink_(std::move(sink)), notes_(notes) {}

    void run_began(const RunIdentity& run, bool own_run) override {
        run_ = run;
        if (own_run) sink_(run_began_event(run));
    }
    void progress(int32_t percent) override {
        const int32_t tenth = tenths_.next(percent);
        if (tenth >= 0) sink_(progress_event(run_, tenth));
    }
    void run_ended(const RunIdentity& run, const FlashResult& /*record*/, const std::string& record_json) override {
        sink_(run_ended_event(run, record_json));
    }

    std::unique_ptr<GangReporter> gang_began(const GangStart& gang) override {
        return std::make_unique<JsonGang>(gang, sink_, notes_);
    }
    void gang_ended(const GangStart& gang, const std::vector<GangOutcome>& outcomes, int status) override {
        sink_(gang_summary_event(gang.gang_id, gang.units, outcomes, status));
    }

    void notice(const std::string& text) override {
        if (notes_) std::fprintf(stderr, "%s\n", text.c_str());
    }
    void cycle_ended(const std::vector<GangOutcome>& /*outcomes*/, const SessionCounts& counts) override {
        sink_(session_event(counts));
    }
    void session_ended(const SessionCounts& counts) override { sink_(session_event(counts)); }

private:
    EventSink sink_;
    bool notes_;
    RunIdentity run_;
    TenthCounter tenths_;
};

}  // namespace

std::unique_ptr<Reporter> json_reporter() { return std::make_unique<JsonReporter>(emit_event, true); }

std::unique_ptr<Reporter> json_events_reporter(EventSink sink) {
    return std::make_unique<JsonReporter>(std::move(sink), false);
}
