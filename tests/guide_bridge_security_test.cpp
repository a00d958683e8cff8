// The guide's web view lets only its own page talk to the app: a page that
// tries to bring in another page (a sub-frame, a new window, a navigation to
// another file or to a web server) gets no message through, and the view
// stays on its page. Runs the real WebKitGTK window under a virtual display
// and a private session bus.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/x_keyboard.hpp"
#include "velkor/desktop/toolkit.hpp"
#include "velkor/onboarding/guide.hpp"
#include "velkor/onboarding/web_window.hpp"
#include "velkor/unique_fd.hpp"
#include "support/text_file.hpp"

namespace velkor::onboarding {
namespace {

using velkor::test::read_file;
namespace fs = std::filesystem;

constexpr double DEADLINE = 60;
const fs::path FIXTURES = fs::path(BRISEL_SOURCE_DIR) / "tests" / "fixtures" / "guide";

// Records what the window tells its delegate.
struct Recorder : WebWindowDelegate {
  void script_message(const std::optional<std::string>& body) override {
    messages.push_back(body.value_or("(not a text)"));
  }
  void will_close() override { ++closes; }
  void became_key() override { key = true; }
  void resigned_key() override { key = false; }

  int count(const std::string& text) const {
    return static_cast<int>(std::count(messages.begin(), messages.end(), text));
  }

  std::vector<std::string> messages;
  int closes = 0;
  bool key = false;
};

// A web server on 127.0.0.1 that answers every request with a page that
// posts to the app, and counts the requests.
class AttackerServer {
 public:
  AttackerServer() {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_.get(), 8) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~AttackerServer() {
    stop_ = true;
    thread_.join();
  }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd ready{listener_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      // A connection that asks for nothing (the web engine's preconnect to
      // a link the user follows) is no request.
      pollfd asked{client.get(), POLLIN, 0};
      if (::poll(&asked, 1, 2000) <= 0) continue;
      char request[4096];
      if (::read(client.get(), request, sizeof request) <= 0) continue;
      ++requests_;
      const std::string body =
          "<script>window.webkit.messageHandlers.velkor.postMessage('attacker')</script>";
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body;
      [[maybe_unused]] ssize_t ignored = ::write(client.get(), reply.data(), reply.size());
    }
  }

  UniqueFd listener_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

class BridgeSecurity : public ::testing::Test {
 protected:
  // Opens a window on `page` and waits for `until` from it, or for an
  // attacker's message.
  void open(const fs::path& page, const std::string& until) {
    window =
        make_web_window(WebWindowOptions{"Brisel", GUIDE_WIDTH, GUIDE_HEIGHT, "velkor"}, recorder);
    window->load(page, page.parent_path());
    window->present();
    ASSERT_TRUE(desktop::run_main_loop_until(
        [&] { return recorder->count(until) > 0 || recorder->count("attacker") > 0; }, DEADLINE))
        << "the page never reported " << until;
  }

  void TearDown() override {
    window.reset();
    // Let the window's deferred teardown run.
    bool done = false;
    desktop::call_on_main([&] { done = true; });
    desktop::run_main_loop_until([&] { return done; }, DEADLINE);
  }

  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::unique_ptr<WebWindow> window;
};

TEST_F(BridgeSecurity, TheAttackerPageCanPostWhenItIsThePage) {
  // The control: loaded as the window's own page, it does get through.
  open(FIXTURES / "attacker.html", "attacker");
  EXPECT_EQ(recorder->count("attacker"), 1);
}

TEST_F(BridgeSecurity, NoOtherPageGetsAMessageThroughAndTheViewStays) {
  AttackerServer server;
  const fs::path page = FIXTURES / "attacks.html";
  const std::string attacks[] = {
      "iframe-src",  "iframe-srcdoc", "iframe-data",
      "window-open", "navigate-file", "navigate-http:" + std::to_string(server.port()),
      "form-post",
  };
  for (const std::string& attack : attacks) {
    SCOPED_TRACE(attack);
    recorder = std::make_shared<Recorder>();
    open(page, "loaded");
    // The page reads its attack from its fragment when it loads: a move
    // within the page sets it, a reload of the page itself runs it.
    window->evaluate("location.hash = '" + attack + "'; location.reload()");
    ASSERT_TRUE(desktop::run_main_loop_until(
        [&] { return recorder->count("attempted") > 0 || recorder->count("attacker") > 0; },
        DEADLINE))
        << "the page never came back after its attempt";
    EXPECT_EQ(recorder->count("attacker"), 0);
    EXPECT_EQ(window->uri(), "file://" + page.string() + "#" + attack);
    window.reset();
  }
  EXPECT_EQ(server.requests(), 0) << "the view reached the web server";
}

TEST_F(BridgeSecurity, ALinkTheUserFollowsOpensInTheBrowserAndTheViewStays) {
  // A stand-in for the desktop's `xdg-open` notes what it is asked to open.
  test::TempDir bin("bin");
  const fs::path opened = bin.path() / "opened";
  const fs::path xdg_open =
      bin.write("xdg-open", "#!/bin/sh\necho \"$*\" >> '" + opened.string() + "'\n");
  fs::permissions(xdg_open, fs::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);

  AttackerServer server;
  const fs::path page = FIXTURES / "links.html";
  const std::string web = "http://127.0.0.1:" + std::to_string(server.port());
  struct Case {
    std::string link;
    std::string opened;  // what the browser gets, if anything
  };
  const Case cases[] = {
      {"web", web + "/web\n"},
      {"web-blank", web + "/web\n" + web + "/blank\n"},
      {"file", web + "/web\n" + web + "/blank\n"},
  };
  open(page, "loaded");
  window->evaluate("location.hash = '" + std::to_string(server.port()) + "'; location.reload()");
  ASSERT_TRUE(
      desktop::run_main_loop_until([&] { return recorder->count("loaded") == 2; }, DEADLINE));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_TRUE(desktop::run_main_loop_until([&] { return recorder->key; }, DEADLINE));
    window->evaluate("document.getElementById('" + c.link + "').focus()");
    bool focused = false;
    window->evaluate_with_result("document.activeElement.id",
                                 [&](std::string id) { focused = id == "\"" + c.link + "\""; });
    ASSERT_TRUE(desktop::run_main_loop_until([&] { return focused; }, DEADLINE));
    test::press_return();
    // The next link's check waits for the browser; this one's own effect is
    // awaited through a marker posted after the key has been handled.
    window->evaluate("setTimeout(() => window.webkit.messageHandlers.velkor.postMessage('" +
                     c.link + "'), 500)");
    ASSERT_TRUE(
        desktop::run_main_loop_until([&] { return recorder->count(c.link) > 0; }, DEADLINE));
    EXPECT_TRUE(desktop::run_main_loop_until([&] { return read_file(opened) == c.opened; }, 20))
        << read_file(opened);
    EXPECT_EQ(window->uri(), "file://" + page.string() + "#" + std::to_string(server.port()));
    EXPECT_EQ(recorder->count("attacker"), 0);
  }
  EXPECT_EQ(server.requests(), 0);
  ::setenv("PATH", path.c_str(), 1);
}

TEST_F(BridgeSecurity, AnObjectPostedDirectlyIsNotAText) {
  open(FIXTURES / "attacks.html", "loaded");
  window->evaluate("window.webkit.messageHandlers.velkor.postMessage({cmd: 'hello'})");
  window->evaluate("window.webkit.messageHandlers.velkor.postMessage('done')");
  ASSERT_TRUE(desktop::run_main_loop_until([&] { return recorder->count("done") > 0; }, DEADLINE));
  EXPECT_EQ(recorder->count("(not a text)"), 1);
}

// A text posted with a NUL byte inside reaches the app whole, at its full
// length: the bridge sees the byte, and the size limit holds for all of it.
TEST_F(BridgeSecurity, APostedTextArrivesWholePastANulByte) {
  open(FIXTURES / "attacks.html", "loaded");
  const size_t tail = 10 * 1024 * 1024;
  window->evaluate(
      "window.webkit.messageHandlers.velkor.postMessage("
      "'{\"cmd\":\"login_item\",\"enabled\":true}\\u0000' + 'x'.repeat(" +
      std::to_string(tail) + "))");
  window->evaluate("window.webkit.messageHandlers.velkor.postMessage('done')");
  ASSERT_TRUE(desktop::run_main_loop_until([&] { return recorder->count("done") > 0; }, DEADLINE));
  const std::string head = R"({"cmd":"login_item","enabled":true})";
  const auto posted = std::find_if(recorder->messages.begin(), recorder->messages.end(),
                                   [&](const std::string& m) { return m.starts_with(head); });
  ASSERT_NE(posted, recorder->messages.end());
  const std::string& body = *posted;
  EXPECT_EQ(body.size(), head.size() + 1 + tail);
  EXPECT_EQ(body.substr(0, head.size() + 1), head + std::string(1, '\0'));
  EXPECT_EQ(body.find_first_not_of('x', head.size() + 1), std::string::npos);
  EXPECT_FALSE(parse_command(body).has_value());
}

}  // namespace
}  // namespace velkor::onboarding
