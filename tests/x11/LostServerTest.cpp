// The X server going away while the backend uses it: the process goes on,
// the screens are gone, every call answers its empty result or an error, and
// one message says the connection was lost.
//
// The backend reaches the server under test (QJV_X11_TEST_DISPLAY) through
// a TCP relay of this process, which the test cuts.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/CoreGraphics.h"
#include "DisplayServer.h"
#include "ScreenDevices.h"
#include "rl/RLDisplay.h"

namespace {

// Relays one client on 127.0.0.1:port to the server's Unix socket until cut.
class Relay {
 public:
  bool Listen() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) return false;
    const int yes = 1;
    // Lets bind succeed on a port where connections of an earlier run still linger in TIME_WAIT.
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    for (int number = 120; number < 200; ++number) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(6000 + number));
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener_, 1) == 0) {
        number_ = number;
        return true;
      }
    }
    return false;
  }

  void Start(const std::string& socketPath) {
    // The path is captured by value because the thread outlives the argument. Listen() must have
    // succeeded first, as Run() waits on its socket.
    thread_ = std::thread([this, socketPath] { Run(socketPath); });
  }

  // Closes both sides; the client sees the server go away.
  void Cut() {
    cut_.store(true);
    // Once joined, Run() has closed both ends, so the connection is gone when Cut() returns. A
    // second call finds nothing to join.
    if (thread_.joinable()) thread_.join();
  }

  int number() const { return number_; }
  ~Relay() {
    // Stops the thread before its listening socket is closed. It also covers a test that ends
    // early on a failed assertion: destroying a std::thread that is still joinable terminates the
    // process.
    Cut();
    if (listener_ >= 0) close(listener_);
  }

 private:
  void Run(const std::string& socketPath) {
    pollfd waiting{listener_, POLLIN, 0};
    // Waits in steps of 50 ms instead of blocking in accept, so Cut() also works if no client ever
    // connects.
    while (!cut_.load() && poll(&waiting, 1, 50) == 0) {
    }
    if (cut_.load()) return;
    const int client = accept(listener_, nullptr, nullptr);
    const int server = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure starts zeroed and the copy stops one byte short, so the path stays terminated
    // even when cut off.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    if (client >= 0 && server >= 0 && connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      char buffer[65536];
      while (!cut_.load()) {
        // A timeout and an interrupted poll both lead back to the check of cut_, at most about 20
        // ms apart when idle.
        if (poll(ends, 2, 20) <= 0) continue;
        bool closed = false;
        for (int k = 0; k < 2; ++k) {
          // A hang-up is read too: data still waiting is passed on first, and the read that then
          // returns 0 ends the relay.
          if ((ends[k].revents & (POLLIN | POLLHUP)) == 0) continue;
          const ssize_t n = read(ends[k].fd, buffer, sizeof buffer);
          // 1 - k is the opposite end. A short write counts as closed, since the rest of the data
          // would be lost and the X stream broken.
          if (n <= 0 || write(ends[1 - k].fd, buffer, static_cast<size_t>(n)) != n) closed = true;
        }
        if (closed) break;
      }
    }
    if (client >= 0) close(client);
    if (server >= 0) close(server);
  }

  int listener_ = -1;
  int number_ = -1;
  std::atomic<bool> cut_{false};
  std::thread thread_;
};

TEST(X11LostServer, ScreensGoAwayWithTheServerAndNothingCrashes) {
  const char* display = std::getenv("QJV_X11_TEST_DISPLAY");
  if (display == nullptr) GTEST_SKIP() << "QJV_X11_TEST_DISPLAY is not set: no X server to test against";
  ASSERT_EQ(display[0], ':') << "a local display is needed";
  // Skips the colon: ":1" gives "/tmp/.X11-unix/X1". The variable must hold just the number,
  // without a screen suffix such as ".0".
  const std::string socketPath = std::string("/tmp/.X11-unix/X") + (display + 1);

  Relay relay;
  ASSERT_TRUE(relay.Listen());
  relay.Start(socketPath);
  const std::string relayed = "127.0.0.1:" + std::to_string(relay.number());
  // Both variables are set before the first call to the backend, so that it connects through the
  // relay.
  setenv("DISPLAY", relayed.c_str(), 1);
  setenv("QJV_DISPLAYS", "x11", 1);

  ASSERT_TRUE(qjv::platform::Server().connected);
  GDHandle first = qjv::platform::FirstScreenDevice(true);
  ASSERT_NE(first, nullptr);
  // A copy, because the rectangle is still needed after the device is gone.
  const Rect bounds = (*first)->gdRect;
  // A start value that shows in the failure message whether NewScreenRef wrote an error.
  SInt32 error = -99;
  RLDisplay* ref = NewScreenRef(&bounds, &error);
  ASSERT_NE(ref, nullptr) << error;
  CGDirectDisplayID id = 0;
  CGDisplayCount count = 0;
  // Asks for the display under the one-unit square at the screen's top-left corner.
  ASSERT_EQ(CGGetDisplaysWithRect(CGRect{{static_cast<CGFloat>(bounds.left), static_cast<CGFloat>(bounds.top)}, {1, 1}},
                                  1, &id, &count),
            kCGErrorSuccess);
  // Modes must be available before the cut, or the null result afterwards would prove nothing.
  ASSERT_NE(CGDisplayAvailableModes(id), nullptr);

  relay.Cut();
  // Capturing starts before the next backend call, so a message that call prints is caught.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qjv::platform::FirstScreenDevice(true), nullptr);
  EXPECT_EQ(qjv::platform::MainDevice(), nullptr);
  EXPECT_EQ(CGDisplayAvailableModes(id), nullptr);
  EXPECT_EQ(CGDisplayCurrentMode(id), nullptr);
  std::vector<float> r(256, 0.5f), g(256, 0.5f), b(256, 0.5f);
  UInt32 samples = 0;
  EXPECT_NE(CGGetDisplayTransferByTable(id, 256, r.data(), g.data(), b.data(), &samples), kCGErrorSuccess);
  EXPECT_NE(CGSetDisplayTransferByTable(id, 256, r.data(), g.data(), b.data()), kCGErrorSuccess);
  EXPECT_EQ(CGDisplayBeamPosition(id), 0u);
  qjv::platform::HideCursor();
  qjv::platform::ShowCursor();

  // The reference made before keeps answering, with nothing to offer.
  UInt32 modes = 99;
  EXPECT_EQ(GetResolutionList(ref, &modes), nullptr);
  // Starting from 99, the 0 proves that the count was written and not left alone.
  EXPECT_EQ(modes, 0u);
  RLInfo info{};
  EXPECT_NE(GetCurrentSetting(ref, &info), 0);
  DisposeScreenRef(ref);
  // A new one cannot be made: the lookup reports the lost connection.
  EXPECT_EQ(NewScreenRef(&bounds, &error), nullptr);
  EXPECT_EQ(error, 4);
  EXPECT_EQ(NewScreenRef(nullptr, &error), nullptr);
  EXPECT_EQ(error, 4);

  const std::string messages = testing::internal::GetCapturedStderr();
  const std::string lost = "lost the connection to X display \"" + relayed + "\"";
  EXPECT_NE(messages.find(lost), std::string::npos) << messages;
  // The first and last match coincide only if the message occurs exactly once, despite the many
  // calls made since the cut.
  EXPECT_EQ(messages.find(lost), messages.rfind(lost)) << "said more than once: " << messages;
}

}  // namespace
