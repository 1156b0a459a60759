// Two views at once: every event to the first, then to the second (the
// console or the --json events, and the station's page beside them).
#include <utility>

#include "app/views/reporters.h"

namespace {

class ForwardingGang : public GangReporter {
public:
    ForwardingGang(std::unique_ptr<GangReporter> first, std::unique_ptr<GangReporter> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    void unit_progress(size_t k, int32_t percent) override {
        first_->unit_progress(k, percent);
        second_->unit_progress(k, percent);
    }
    void unit_event(size_t k, const std::string& line) override {
        first_->unit_event(k, line);
        second_->unit_event(k, line);
    }
    void unit_ended(size_t k, const GangOutcome& outcome, bool told_by_run) override {
        first_->unit_ended(k, outcome, told_by_run);
        second_->unit_ended(k, outcome, told_by_run);
    }
    void note(const std::string& text) override {
        first_->note(text);
        second_->note(text);
    }

private:
    std::unique_ptr<GangReporter> first_;
    std::unique_ptr<GangReporter> second_;
};

class ForwardingReporter : public Reporter {
public:
    ForwardingReporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second)
        : first_(std::move(first)), second_(std::move(second)) {}

    void run_began(const RunIdentity& run, bool own_run) override {
        first_->run_began(run, own_run);
        second_->run_began(run, own_run);
    }
    void image_ready(const ImageFacts& image) override {
        first_->image_ready(image);
        second_->image_ready(image);
    }
    void image_failed(uint32_t status, const char* stage) override {
        first_->image_failed(status, stage);
        second_->image_failed(status, stage);
    }
    void adapter_opened(const FlashResult& so_far) override {
        first_->adapter_opened(so_far);
        second_->adapter_opened(so_far);
    }
    void transfer_starting() override {
        first_->transfer_starting();
        second_->transfer_starting();
    }
    void progress(int32_t percent) override {
        first_->progress(percent);
        second_->progress(percent);
    }
    void waiting(const std::string& text) override {
        first_->waiting(text);
        second_->waiting(text);
    }
    void run_ended(const RunIdentity& run, const FlashResult& record, const std::string& record_json) override {
        first_->run_ended(run, record, record_json);
        second_->run_ended(run, record, record_json);
    }
    void run_over() override {
        first_->run_over();
        second_->run_over();
    }

    std::unique_ptr<GangReporter> gang_began(const GangStart& gang) override {
        std::unique_ptr<GangReporter> first = first_->gang_began(gang);
        std::unique_ptr<GangReporter> second = second_->gang_began(gang);
        return std::make_unique<ForwardingGang>(std::move(first), std::move(second));
    }
    void gang_ended(const GangStart& gang, const std::vector<GangOutcome>& outcomes, int status) override {
        first_->gang_ended(gang, outcomes, status);
        second_->gang_ended(gang, outcomes, status);
    }

    void session_began(const std::string& session_id) override {
        first_->session_began(session_id);
        second_->session_began(session_id);
    }
    void station_prompt(const std::string& text) override {
        first_->station_prompt(text);
        second_->station_prompt(text);
    }
    void station_status(const std::string& text) override {
        first_->station_status(text);
        second_->station_status(text);
    }
    void notice(const std::string& text) override {
        first_->notice(text);
        second_->notice(text);
    }
    void cycle_ended(const std::vector<GangOutcome>& outcomes, const SessionCounts& counts) override {
        first_->cycle_ended(outcomes, counts);
        second_->cycle_ended(outcomes, counts);
    }
    void session_ended(const SessionCounts& counts) override {
        first_->session_ended(counts);
        second_->session_ended(counts);
    }

private:
    std::unique_ptr<Reporter> first_;
    std::unique_ptr<Reporter> second_;
};

}  // namespace

std::unique_ptr<Reporter> forwarding_reporter(std::unique_ptr<Reporter> first, std::unique_ptr<Reporter> second) {
    return std::make_unique<ForwardingReporter>(std::move(first), std::move(second));
}
