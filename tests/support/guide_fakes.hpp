// Stand-ins around the setup guide for tests: a menu bar app that records
// what the guide asks of it and starts a chosen program as the controller
// test, and a window that records the scripts evaluated in its page.
//
// Thread: main thread, as the guide itself.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velkor/onboarding/guide.hpp"

namespace velkor::test {

class FakeGuideApp : public onboarding::GuideApp {
 public:
  bool running() override { return daemon_running; }
  void start() override {
    ++starts;
    daemon_running = true;
  }
  void stop() override { daemon_running = false; }
  void restart(std::string_view why) override {
    restarts.emplace_back(why);
    stop();
    start();
  }
  std::shared_ptr<desktop::Listeners> line_listeners() override { return listeners; }
  // Starts `test_program` (with the arguments it is given) as the test.
  std::shared_ptr<desktop::Child> spawn(const std::vector<std::string>& args) const override;

  bool daemon_running = false;
  int starts = 0;
  std::vector<std::string> restarts;  // why each restart was asked for
  std::shared_ptr<desktop::Listeners> listeners = std::make_shared<desktop::Listeners>();
  // The controller test's command line; by default a child that waits.
  std::vector<std::string> test_program{"/bin/sleep", "600"};
  // When set, the test child's standard input (else it inherits this
  // process's).
  int test_stdin = -1;
  mutable std::vector<std::vector<std::string>> spawned;
};

// The scripts a window was asked to evaluate, shared with the test so that
// they outlive the window.
struct FakeWindowLog {
  std::vector<std::string> evaluated;
  std::filesystem::path loaded;
  int presented = 0;
  int built = 0;
};

class FakeWindow : public onboarding::WebWindow {
 public:
  FakeWindow(std::shared_ptr<FakeWindowLog> log,
             std::shared_ptr<onboarding::WebWindowDelegate> delegate)
      : log_(std::move(log)), delegate_(std::move(delegate)) {}
  void load(const std::filesystem::path& page, const std::filesystem::path&) override {
    log_->loaded = page;
  }
  void evaluate(const std::string& script) override { log_->evaluated.push_back(script); }
  void evaluate_with_result(const std::string& script,
                            std::function<void(std::string)> done) override {
    evaluate(script);
    done("");
  }
  void present() override { ++log_->presented; }
  void close() override {
    std::shared_ptr<onboarding::WebWindowDelegate> delegate = delegate_;
    delegate->will_close();
  }
  std::string uri() const override { return "file://" + log_->loaded.string(); }

 private:
  std::shared_ptr<FakeWindowLog> log_;
  std::shared_ptr<onboarding::WebWindowDelegate> delegate_;
};

// A window factory that builds FakeWindows writing to `log`.
onboarding::WindowFactory fake_windows(std::shared_ptr<FakeWindowLog> log);

}  // namespace velkor::test
