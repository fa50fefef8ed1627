// Timed fades on a clock the test drives: the tick count moves only when the
// fade waits for the next tick (or when the host's turn is made to take
// time), so every step's tick is known exactly and a loop that spun instead
// of waiting would never end.
#include <cstring>
#include <functional>
#include <vector>

#include "ClassesTest.h"
#include "platform/CoreServices.h"

namespace fakeclock {
UInt32 tick = 5000;
int delays = 0;
}  // namespace fakeclock

// These stand in for the platform's tick count and delay in this program.
extern "C" UInt32 TickCount(void) { return fakeclock::tick; }
extern "C" void Delay(UInt32 numTicks, UInt32* finalTicks) {
  fakeclock::tick += numTicks;
  ++fakeclock::delays;
  if (finalTicks != nullptr) *finalTicks = fakeclock::tick;
}

namespace classtest {
namespace {

const int kRed = 0xFF0000;

// The state a fade step leaves: intensity and colour.
struct Step {
  double intensity;
  SInt32 color;
  bool operator==(const Step&) const = default;
};

// Entries 0, 128 and 255 of each channel of a table.
struct Entries {
  float red[3], green[3], blue[3];
};

Entries EntriesOf(const RLGammaTable& table) {
  Entries e{};
  const int at[3] = {0, 128, 255};
  for (int n = 0; n < 3; ++n) {
    e.red[n] = table.red[at[n]];
    e.green[n] = table.green[at[n]];
    e.blue[n] = table.blue[at[n]];
  }
  return e;
}

void ExpectEntries(const RLGammaTable& table, const Entries& expected) {
  const Entries got = EntriesOf(table);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_FLOAT_EQ(got.red[n], expected.red[n]);
    EXPECT_FLOAT_EQ(got.green[n], expected.green[n]);
    EXPECT_FLOAT_EQ(got.blue[n], expected.blue[n]);
  }
}

// Every entry of every channel: one value each.
void ExpectFlat(const RLGammaTable& table, float red, float green, float blue) {
  for (int k = 0; k < 256; ++k) {
    ASSERT_FLOAT_EQ(table.red[k], red) << k;
    ASSERT_FLOAT_EQ(table.green[k], green) << k;
    ASSERT_FLOAT_EQ(table.blue[k], blue) << k;
  }
}

// The screen's own table (256 entries of exponent 2.2) at entries 0, 128, 255.
constexpr float kSaved[3] = {0.0f, 0.2195197194814682f, 1.0f};

// One turn of a timed fade as the host's yield sees it.
struct Turn {
  SInt32 tick;
  int installs;  // tables installed since the previous turn
  Step state;
  RLGammaTable shown;
};

class PacedFadeTest : public ClassesTest {
 protected:
  void SetUp() override {
    json screen = Screen(ExampleModes(), 10);
    screen["gamma"] = {{"count", 256}, {"exponent", 2.2}};
    Start(json::array({screen}));
    fakeclock::delays = 0;
  }
  void TearDown() override {
    fakehost::TheHost().onYield = nullptr;
    ClassesTest::TearDown();
  }
  static int GammaSets() { return ScreenState()["counters"]["gamma_sets"].get<int>(); }
  static RLGammaTable Shown() {
    const json state = ScreenState();
    RLGammaTable t;
    const std::vector<float> r = Channel(state, "red"), g = Channel(state, "green"), b = Channel(state, "blue");
    std::memcpy(t.red, r.data(), sizeof t.red);
    std::memcpy(t.green, g.data(), sizeof t.green);
    std::memcpy(t.blue, b.data(), sizeof t.blue);
    return t;
  }
  static bool Same(const RLGammaTable& a, const RLGammaTable& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

  // Records every turn of the next fade; `extra` runs after the record is
  // taken. A loop that does not wait is cut off after many turns.
  void Record(Display* display, std::function<void(size_t)> extra = nullptr) {
    turns_.clear();
    lastSets_ = GammaSets();
    fakehost::TheHost().onYield = [this, display, extra] {
      const int sets = GammaSets();
      turns_.push_back({static_cast<SInt32>(fakeclock::tick), sets - lastSets_,
                        {display->gammaIntensity, display->gammaColor}, Shown()});
      lastSets_ = sets;
      if (extra) extra(turns_.size());
      if (turns_.size() > 5000) fakeclock::tick += 100000;  // it spins: end the fade
      lastSets_ = GammaSets();
    };
  }
  std::vector<Turn> turns_;
  int lastSets_ = 0;
};

// A one-second fade from the unfaded screen: one turn per tick, each
// waiting for the next tick, each installing the table the loop's
// arithmetic gives for its tick, then the exact target.
TEST_F(PacedFadeTest, OneTurnPerTickWithTheTablesOfTheTick) {
  Held d = GetDisplay(0);
  Display* display = DisplayOf(d);
  struct Case {
    const char* name;
    UInt32 hostTicks;  // how long each host turn takes
    int turns, delays;
  } cases[] = {{"quick host", 0, 60, 60}, {"host taking 3 ticks a turn", 3, 20, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FadeGamma(d, 1000, 0);
    fakeclock::delays = 0;
    int hiddenDuringFade = -1;
    Record(display, [&](size_t n) {
      if (n == 1) hiddenDuringFade = CursorState()["hidden"].get<int>();
      fakeclock::tick += c.hostTicks;
    });
    const int setsBefore = GammaSets();
    const SInt32 start = static_cast<SInt32>(fakeclock::tick);
    FadeGammaTo(d, 0, 0x80FF40, 1000);

    EXPECT_EQ(static_cast<SInt32>(fakeclock::tick) - start, 60);
    ASSERT_EQ(static_cast<int>(turns_.size()), c.turns);
    EXPECT_EQ(fakeclock::delays, c.delays);
    EXPECT_LE(GammaSets() - setsBefore, 60 + 1);
    EXPECT_EQ(hiddenDuringFade, 1);
    for (size_t n = 0; n < turns_.size(); ++n) {
      const Turn& turn = turns_[n];
      const SInt32 k = turn.tick - start;
      SCOPED_TRACE(k);
      EXPECT_EQ(k, static_cast<SInt32>(n * (c.hostTicks > 0 ? c.hostTicks : 1)));
      EXPECT_EQ(turn.installs, 1);  // every tick of this fade changes the colour
    }
    // The steps at some ticks: the intensity falls by 1/60 a tick, each
    // colour component rises toward the target's and is cut to a whole.
    const struct {
      SInt32 k;
      Step state;
    } steps[] = {{0, {1.0, 0x000000}},          {1, {59.0 / 60.0, 0x020401}}, {15, {0.75, 0x203F10}},
                 {30, {0.5, 0x407F20}},         {45, {0.25, 0x60BF30}},        {59, {1.0 / 60.0, 0x7DFA3E}}};
    const SInt32 every = c.hostTicks > 0 ? static_cast<SInt32>(c.hostTicks) : 1;
    for (const auto& step : steps) {
      if (step.k % every != 0) continue;
      SCOPED_TRACE(step.k);
      const Turn& turn = turns_[static_cast<size_t>(step.k / every)];
      EXPECT_NEAR(turn.state.intensity, step.state.intensity, 1e-12);
      EXPECT_EQ(turn.state.color, step.state.color);
    }
    // Unfaded at the start; half way, half the screen's table plus half the
    // colour (0x40, 0x7F, 0x20 of 255) in each channel.
    ExpectEntries(turns_[0].shown, {{kSaved[0], kSaved[1], kSaved[2]},
                                    {kSaved[0], kSaved[1], kSaved[2]},
                                    {kSaved[0], kSaved[1], kSaved[2]}});
    ExpectEntries(turns_[static_cast<size_t>(30 / every)].shown,
                  {{0.125490203499794f, 0.2352500557899475f, 0.6254901885986328f},
                   {0.24901960790157318f, 0.3587794601917267f, 0.7490196228027344f},
                   {0.062745101749897f, 0.1725049614906311f, 0.5627450942993164f}});
    // At the end the colour alone: 0x80, 0xFF, 0x40 of 255.
    ExpectFlat(Shown(), 0.501960813999176f, 1.0f, 0.250980406999588f);
    EXPECT_EQ(d["GammaIntensity"], 0);
    EXPECT_EQ(d["GammaColor"], 0x80FF40);
    EXPECT_EQ(CursorState()["hidden"], 0);
    fakehost::TheHost().onYield = nullptr;
  }
  FadeGamma(d, 1000, 0);
}

// Ticks whose step repeats the last one install nothing, unless another
// fade ran in the host's turn: then the step is installed again.
TEST_F(PacedFadeTest, RepeatedStepsInstallNothing) {
  Held d = GetDisplay(0);
  Display* display = DisplayOf(d);
  struct Case {
    const char* name;
    size_t interruptAt;  // the turn after which the host fades the display back; 0 for none
    int installs;        // in all, the host's own fade included
  } cases[] = {{"alone", 0, 2}, {"host fades in between", 50, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Black at intensity 0 toward blue 1: two seconds in which the step's
    // blue stays truncated to 0, so every step is the first one.
    FadeGamma(d, 0, 0);
    Record(display, [&](size_t n) {
      if (n == c.interruptAt) FadeGamma(d, 1000, 0);
    });
    const int setsBefore = GammaSets();
    FadeGammaTo(d, 0, 0x000001, 2000);
    EXPECT_EQ(static_cast<int>(turns_.size()), 120);
    EXPECT_EQ(GammaSets() - setsBefore, c.installs);
    // Installed: the first turn's step, and the one after the host's fade.
    for (size_t n = 0; n < turns_.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(turns_[n].installs, n == 0 || (c.interruptAt != 0 && n == c.interruptAt) ? 1 : 0);
      EXPECT_EQ(turns_[n].state, (Step{0.0, 0}));
      ExpectFlat(turns_[n].shown, 0.0f, 0.0f, 0.0f);  // black
    }
    EXPECT_EQ(d["GammaColor"], 1);
    fakehost::TheHost().onYield = nullptr;
  }
  FadeGamma(d, 1000, 0);
}

// Letting go of a faded display fades it back over (1 - intensity) seconds,
// counted in the ticks of its steps, keeping the fade's colour.
TEST_F(PacedFadeTest, ReleaseFadesBackOverTheRestOfASecond) {
  // The intensity at some of the fade back's ticks: from where the display
  // was up to 1 in the ticks there are.
  struct Case {
    int intensity;
    SInt32 ticks;
    struct {
      SInt32 n;
      double intensity;
    } at[3];
  } cases[] = {{0, 60, {{0, 0.0}, {30, 0.5}, {59, 59.0 / 60.0}}},
               {250, 45, {{0, 0.25}, {15, 0.5}, {44, 0.25 + 0.75 * 44.0 / 45.0}}},
               {500, 30, {{0, 0.5}, {15, 0.75}, {29, 0.5 + 0.5 * 29.0 / 30.0}}},
               {1000, 0, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intensity);
    Held d = GetDisplay(0);
    Display* display = DisplayOf(d);
    const RLGammaTable saved = display->savedGamma;
    FadeGamma(d, c.intensity, kRed);
    Record(display);
    const int hides = CursorState()["hides"].get<int>();
    const int setsBefore = GammaSets();
    const SInt32 start = static_cast<SInt32>(fakeclock::tick);
    d.reset();

    EXPECT_EQ(static_cast<SInt32>(fakeclock::tick) - start, c.ticks);
    ASSERT_EQ(static_cast<SInt32>(turns_.size()), c.ticks);
    for (size_t n = 0; n < turns_.size(); ++n) {
      EXPECT_EQ(turns_[n].tick - start, static_cast<SInt32>(n));
      EXPECT_EQ(turns_[n].state.color, kRed) << n;
      if (n > 0) {
        EXPECT_GT(turns_[n].state.intensity, turns_[n - 1].state.intensity) << n;
      }
    }
    for (const auto& at : c.at) {
      if (c.ticks == 0) break;
      SCOPED_TRACE(at.n);
      EXPECT_NEAR(turns_[static_cast<size_t>(at.n)].state.intensity, at.intensity, 1e-12);
    }
    EXPECT_TRUE(Same(Shown(), saved));
    EXPECT_EQ(GammaSets() - setsBefore, c.ticks == 0 ? 0 : c.ticks + 1);
    EXPECT_EQ(CursorState()["hides"].get<int>() - hides, c.ticks == 0 ? 0 : 1);
    EXPECT_EQ(CursorState()["hidden"], 0);
    fakehost::TheHost().onYield = nullptr;
  }
}

// A fade shorter than a tick, or of no duration, acts at once: no turn, no wait.
TEST_F(PacedFadeTest, ShortFadesDoNotWait) {
  Held d = GetDisplay(0);
  Display* display = DisplayOf(d);
  for (int ms : {-1, 0, 10}) {
    SCOPED_TRACE(ms);
    FadeGamma(d, 1000, 0);
    Record(display);
    fakeclock::delays = 0;
    const UInt32 before = fakeclock::tick;
    FadeGammaTo(d, 0, kRed, ms);
    EXPECT_EQ(fakeclock::tick, before);
    EXPECT_EQ(fakeclock::delays, 0);
    EXPECT_TRUE(turns_.empty());
    ExpectFlat(Shown(), 1.0f, 0.0f, 0.0f);  // red
    fakehost::TheHost().onYield = nullptr;
  }
  FadeGamma(d, 1000, 0);
}

}  // namespace
}  // namespace classtest
