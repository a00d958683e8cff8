// The controller reader against virtual controllers, through SDL's real
// event queue.
#include "velkor/daemon/pad.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/virtual_pad.hpp"
#include "velkor/output.hpp"

namespace velkor::daemon {

void PrintTo(const ButtonChange& change, std::ostream* out) {
  *out << "(" << change.button << (change.pressed ? ", pressed)" : ", released)");
}

namespace {

using test::VirtualPad;

class PadTest : public ::testing::Test {
 public:
  void SetUp() override {
    previous_ = set_line_sink_for_testing([this](std::string_view line) {
      lines.emplace_back(line);
      events.push_back("line: " + std::string(line));
    });
  }
  void TearDown() override {
    pads_.clear();
    pad_.reset();
    set_line_sink_for_testing(previous_);
  }

  Pad& make_pad(bool labels = true) {
    pad_ = std::make_unique<Pad>(labels);
    drain();
    lines.clear();
    events.clear();
    return *pad_;
  }
  VirtualPad& attach(const std::string& name) {
    pads_.push_back(std::make_unique<VirtualPad>(name));
    drain();
    return *pads_.back();
  }
  // One poll, every change it yields.
  std::vector<ButtonChange> drain() {
    std::vector<ButtonChange> changes;
    for (const ButtonChange& change : pad_->poll()) {
      changes.push_back(change);
      events.push_back(change.button + (change.pressed ? " down" : " up"));
    }
    return changes;
  }

  std::vector<std::string> lines;
  std::vector<std::string> events;

 private:
  LineSink previous_;
  std::unique_ptr<Pad> pad_;
  std::vector<std::unique_ptr<VirtualPad>> pads_;
};

using Changes = std::vector<ButtonChange>;

// Queues a device event as SDL would, for cases SDL cannot be made to
// produce by itself.
void push_device_event(Uint32 type, Sint32 which) {
  SDL_Event event;
  SDL_zero(event);
  event.type = type;
  event.cdevice.which = which;
  SDL_PushEvent(&event);
}

TEST_F(PadTest, NoControllerProducesNothing) {
  make_pad();
  EXPECT_EQ(drain(), Changes{});
  EXPECT_TRUE(lines.empty());
}

TEST_F(PadTest, ConnectLineCarriesSdlName) {
  make_pad();
  attach("Test Pad 7");
  EXPECT_EQ(lines, std::vector<std::string>{"[velkor] connected: Test Pad 7"});
}

struct AxisStep {
  int value;
  Changes expected;
};

TEST_F(PadTest, AxisThresholdsAreStrict) {
  struct Case {
    SDL_GameControllerAxis axis;
    std::vector<AxisStep> steps;
  };
  const std::vector<Case> cases = {
      {SDL_CONTROLLER_AXIS_TRIGGERLEFT,
       {{16000, {}}, {16001, {{"l2", true}}}, {32767, {}}, {8000, {}}, {7999, {{"l2", false}}}}},
      {SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
       {{16001, {{"r2", true}}}, {8000, {}}, {0, {{"r2", false}}}}},
      {SDL_CONTROLLER_AXIS_LEFTY,
       {{-20000, {}},
        {-20001, {{"stick_up", true}}},
        {-10000, {}},
        {-9999, {{"stick_up", false}}},
        {20000, {}},
        {20001, {{"stick_down", true}}},
        {10000, {}},
        {9999, {{"stick_down", false}}}}},
      {SDL_CONTROLLER_AXIS_LEFTX,
       {{-20001, {{"stick_left", true}}},
        {-9999, {{"stick_left", false}}},
        {20001, {{"stick_right", true}}},
        {0, {{"stick_right", false}}}}},
      // A jump across the centre releases one direction and presses the
      // other, the negative direction's change first.
      {SDL_CONTROLLER_AXIS_LEFTY,
       {{-32768, {{"stick_up", true}}},
        {32767, {{"stick_up", false}, {"stick_down", true}}},
        {-32768, {{"stick_up", true}, {"stick_down", false}}},
        {0, {{"stick_up", false}}}}},
  };
  for (const Case& c : cases) {
    make_pad();
    VirtualPad& pad = attach("Edge Pad");
    for (const AxisStep& step : c.steps) {
      pad.axis(c.axis, step.value);
      EXPECT_EQ(drain(), step.expected) << "axis " << c.axis << " value " << step.value;
    }
    TearDown();
    SetUp();
  }
}

TEST_F(PadTest, SticksKeepTiltAndRightY) {
  Pad& pad = make_pad();
  VirtualPad& v = attach("Tilt Pad");
  v.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
  v.axis(SDL_CONTROLLER_AXIS_LEFTX, 12345);
  drain();
  EXPECT_EQ(pad.left_tilt.y, 32768);
  EXPECT_EQ(pad.left_tilt.x, 12345);

  v.axis(SDL_CONTROLLER_AXIS_RIGHTY, -20000);
  EXPECT_EQ(drain(), Changes{});
  EXPECT_EQ(pad.right_y, -20000);

  // The right stick's horizontal axis changes nothing at all.
  const auto state = pad.axis_state;
  v.axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
  EXPECT_EQ(drain(), Changes{});
  EXPECT_EQ(pad.right_y, -20000);
  EXPECT_EQ(pad.left_tilt.y, 32768);
  EXPECT_EQ(pad.left_tilt.x, 12345);
  EXPECT_EQ(pad.axis_state, state);
}

TEST_F(PadTest, ControllersShareAxisState) {
  make_pad();
  VirtualPad& first = attach("First Pad");
  VirtualPad& second = attach("Second Pad");
  first.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
  EXPECT_EQ(drain(), (Changes{{"stick_up", true}}));
  second.axis(SDL_CONTROLLER_AXIS_LEFTY, 1);
  second.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
  EXPECT_EQ(drain(), (Changes{{"stick_up", false}}));
}

TEST_F(PadTest, RemovalProducesNoReleaseAndKeepsAxisState) {
  Pad& pad = make_pad();
  VirtualPad& first = attach("Trigger Pad");
  VirtualPad& second = attach("Other Pad");
  first.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  EXPECT_EQ(drain(), (Changes{{"r2", true}}));
  lines.clear();

  // SDL centres a pad itself before it removes it, so the removal alone is
  // pushed here: the reader must not invent a release.
  push_device_event(SDL_CONTROLLERDEVICEREMOVED, first.id());
  EXPECT_EQ(drain(), Changes{});
  EXPECT_EQ(lines, std::vector<std::string>{"[velkor] controller disconnected: Trigger Pad"});
  EXPECT_TRUE(pad.axis_pressed("r2"));
  EXPECT_FALSE(pad.controllers().contains(first.id()));

  second.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 8000);
  EXPECT_EQ(drain(), Changes{});
  second.axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 7999);
  EXPECT_EQ(drain(), (Changes{{"r2", false}}));
}

TEST_F(PadTest, UnknownRemovalWritesQuestionMark) {
  make_pad();
  push_device_event(SDL_CONTROLLERDEVICEREMOVED, 987654);
  EXPECT_EQ(drain(), Changes{});
  EXPECT_EQ(lines, std::vector<std::string>{"[velkor] controller disconnected: ?"});
}

TEST_F(PadTest, UnopenableControllerIsSkippedWithOneLine) {
  Pad& pad = make_pad();
  push_device_event(SDL_CONTROLLERDEVICEADDED, 4242);
  EXPECT_EQ(drain(), Changes{});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("[velkor] controller skipped: cannot open device 4242", 0), 0u)
      << lines[0];
  EXPECT_TRUE(pad.controllers().empty());
  // The reader goes on with the next controller.
  attach("Next Pad");
  EXPECT_EQ(lines.back(), "[velkor] connected: Next Pad");
}

TEST_F(PadTest, NintendoControllersSwapSouthAndEast) {
  struct Case {
    const char* name;
    bool labels;
    bool swapped;
  };
  const Case cases[] = {
      {"Nintendo Switch Pro Controller", true, true},
      {"JOY-CON (L/R)", true, true},
      {"my joycon", true, true},
      {"Some SWITCH pad", true, true},
      {"Pro Controller", true, true},
      {"Generic USB Gamepad", true, false},
      {"Nintendo Switch Pro Controller", false, false},
      {"Joy-Con (R)", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.labels ? " labels on" : " labels off"));
    make_pad(c.labels);
    VirtualPad& v = attach(c.name);
    for (auto button : {SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_X,
                        SDL_CONTROLLER_BUTTON_Y}) {
      v.button(button, true);
      v.button(button, false);
    }
    const std::string a = c.swapped ? "east" : "south";
    const std::string b = c.swapped ? "south" : "east";
    EXPECT_EQ(drain(), (Changes{{a, true},
                                {a, false},
                                {b, true},
                                {b, false},
                                {"west", true},
                                {"west", false},
                                {"north", true},
                                {"north", false}}));
    TearDown();
    SetUp();
  }
}

TEST_F(PadTest, EveryNamedButtonAndNoOther) {
  make_pad();
  VirtualPad& v = attach("Button Pad");
  Changes expected;
  for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b) {
    v.button(static_cast<SDL_GameControllerButton>(b), true);
    for (const auto& [sdl, name] : BUTTON_NAMES) {
      if (sdl == b) expected.push_back({std::string(name), true});
    }
  }
  EXPECT_EQ(drain(), expected);
  EXPECT_EQ(expected.size(), 15u);
}

TEST_F(PadTest, EveryEventGivesAChangeWithoutComparingState) {
  make_pad();
  VirtualPad& first = attach("One");
  VirtualPad& second = attach("Two");
  first.button(SDL_CONTROLLER_BUTTON_A, true);
  second.button(SDL_CONTROLLER_BUTTON_A, true);
  EXPECT_EQ(drain(), (Changes{{"south", true}, {"south", true}}));
}

TEST_F(PadTest, ConsumerLinesComeBeforeALaterConnection) {
  Pad& pad = make_pad();
  VirtualPad& first = attach("Early Pad");
  events.clear();
  first.button(SDL_CONTROLLER_BUTTON_A, true);
  SDL_PumpEvents();  // the press is queued before the next controller arrives
  VirtualPad late("Late Pad");
  for (const ButtonChange& change : pad.poll()) {
    write_line("handled " + change.button);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"line: handled south",
                                              "line: [velkor] connected: Late Pad"}));
}

}  // namespace
}  // namespace velkor::daemon
