// The tests' compositor (qjv_test_compositor) as a child process: started on
// a socket in a folder of its own with a configuration, commanded through
// its standard input, and read through its log of JSON lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qjv::waylandtest {

class CompositorProcess {
 public:
  // Starts the compositor with the configuration file; false when it does
  // not come up within a few seconds.
  bool Start(const std::string& program, const std::string& config) {
    char folder[] = "/tmp/qjv-compositor.XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    folder_ = folder;
    socket_ = folder_ + "/wayland-test";
    log_ = folder_ + "/log.jsonl";
    runtime_ = folder_ + "/runtime";
    if (mkdir(runtime_.c_str(), 0700) != 0) return false;
    int input[2];
    if (pipe(input) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(input[0], STDIN_FILENO);
      close(input[0]);
      close(input[1]);
      execl(program.c_str(), program.c_str(), config.c_str(), "--socket", socket_.c_str(), "--log", log_.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(input[0]);
    commands_ = input[1];
    fcntl(commands_, F_SETFD, FD_CLOEXEC);
    return WaitFor([](const nlohmann::json& line) { return line.value("event", "") == "ready"; }, 10000);
  }

  // Ends the compositor and removes its folder, the runtime folder with
  // whatever journal a test's program left in it included.
  ~CompositorProcess() {
    Kill(SIGTERM);
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  const std::string& socket() const { return socket_; }
  // A private runtime folder (XDG_RUNTIME_DIR) for the test's process, so
  // that the journals its programs write stay out of the user's own.
  const std::string& runtime() const { return runtime_; }

  // Sends one command line ("remove TEST-A").
  void Command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(commands_, text.data(), text.size()) < 0) return;
  }

  // Every line logged so far.
  std::vector<nlohmann::json> Log() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(log_);
    std::string line;
    while (std::getline(in, line))
      if (!line.empty()) lines.push_back(nlohmann::json::parse(line, nullptr, false));
    return lines;
  }

  // The logged lines of one event.
  std::vector<nlohmann::json> Events(const std::string& event) const {
    std::vector<nlohmann::json> found;
    for (const auto& line : Log())
      if (line.is_object() && line.value("event", "") == event) found.push_back(line);
    return found;
  }

  // Waits until a logged line satisfies the test. The test is handed a
  // const line: it reads keys with value(), since a const operator[] on a
  // key the line lacks is undefined (it reads past the end of the object).
  template <typename Test>
  bool WaitFor(Test test, int timeoutMs) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& line : Log())
        if (line.is_object() && test(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Ends the compositor with the signal and waits for it.
  void Kill(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (commands_ >= 0) close(commands_);
    commands_ = -1;
  }

 private:
  std::string folder_;
  std::string socket_;
  std::string log_;
  std::string runtime_;
  pid_t pid_ = -1;
  int commands_ = -1;
};

}  // namespace qjv::waylandtest
