// Two views at once: every event to the first, then to the second (the
// console or the --json events, and the station's page beside them).
#include <utility>

#include "app/views/reporters.h"

namespace {

// Two views of one interface, `View`, told every event in turn.
template <typename View>
class Both {
public:
    // Takes ownership of both views. Neither may be null, because tell calls through both pointers
    // without a check.
    Both(std::unique_ptr<View> first, std::unique_ptr<View> second)
        : first_(std::move(first)), second_(std::move(second)) {}

protected:
    // The event to the first view, then to the second.
    template <typename... Params, typename... Args>
    void tell(void (View::*event)(Params...), const Args&... args) {
        (first_.get()->*event)(args...);
        (second_.get()->*event)(args...);
    }

    // Members are destroyed in reverse order, so the second view goes before the first.
    std::unique_ptr<View> first_;
    std::unique_ptr<View> second_;
};

// Both is a private base: its tell serves the overrides here but is not offered to callers. The
// member pointers name GangReporter's virtual methods, so each call still reaches the override of
// the view behind the pointer.
class ForwardingGang : public GangReporter, Both<GangReporter> {
public:
    using Both::Both;

    void unit_progress(size_t k, int32_t percent) override { tell(&GangReporter::unit_progress, k, percent); }
    void unit_event(size_t k, const std::string& line) override { tell(&GangReporter::unit_event, k, line); }
    void unit_ended(size_t k, const GangOutcome& outcome, bool told_by_run) override {
        tell(&GangReporter::unit_ended, k, outcome, told_by_run);
    }
    void note(const std::string& text) override { tell(&GangReporter::note, text); }
};

// Each override only passes its arguments on. An event with a default in Reporter that is not
// overridden here would end in this object and reach neither view, so a new event needs its line
// here too.
class ForwardingReporter : public Reporter, Both<Reporter> {
public:
    using Both::Both;

    void run_began(const RunIdentity& run, bool own_run) override { tell(&Reporter::run_began, run, own_run); }
    void image_ready(const ImageFacts& image) override { tell(&Reporter::image_ready, image); }
    void image_failed(uint32_t status, const char* stage) override { tell(&Reporter::image_failed, status, stage); }
    void adapter_opened(const FlashResult& so_far) override { tell(&Reporter::adapter_opened, so_far); }
    void transfer_starting() override { tell(&Reporter::transfer_starting); }
    void progress(int32_t percent) override { tell(&Reporter::progress, percent); }
    void waiting(const std::string& text) override { tell(&Reporter::waiting, text); }
    void run_ended(const RunIdentity& run, const FlashResult& record, const std::string& record_json) override {
        tell(&Reporter::run_ended, run, record, record_json);
    }
    void run_over() override { tell(&Reporter::run_over); }

    // This cannot go through tell, which takes events that return nothing, while both results are
    // needed here. Each view makes its own gang reporter, and the pair is joined so the gang's
    // events reach both. The named locals also fix the order: as arguments of one call, the two
    // could be evaluated either way round.
    std::unique_ptr<GangReporter> gang_began(const GangStart& gang) override {
        std::unique_ptr<GangReporter> first = first_->gang_began(gang);
        std::unique_ptr<GangReporter> second = second_->gang_began(gang);
        return std::make_unique<ForwardingGang>(std::move(first), std::move(second));
    }
    void gang_ended(const GangStart& gang, const std::vector<GangOutcome>& outcomes, int status) override {
        tell(&Reporter::gang_ended, gang, outcomes, status);
    }

    void session_began(const std::string& session_id) override { tell(&Reporter::session_began, session_id); }
    void station_prompt(const std::string& text) override { tell(&Reporter::station_prompt, text); }
    void station_status(const std::string& text) override { tell(&Reporter::station_status, text); }
    void notice(const std::string& text) override { tell(&Reporter::notice, text); }
    void cycle_ended(const std::vector<GangOutcome>& outcomes, const SessionCounts& counts) override {
        tell(&Reporter::cycle_ended, outcomes, counts);
    }
    void session_ended(const SessionCounts& counts) override { tell(&Reporter::session_ended, counts); }
};

}  // namespace

// Takes over both views; the order of the arguments is the order in which they hear each event.
std::unique_ptr<Reporter> forwarding_reporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second) {
    return std::make_unique<ForwardingReporter>(std::move(first), std::move(second));
}
