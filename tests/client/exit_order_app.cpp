// An application linked with the shared library. Usage:
// exit_order_app <port> <output file> [<text>, "slow" if not given | <fork case>].
//
// Given a text, it keeps its event log in a global object and returns from
// main while an asynchronous render of the text still runs, with a second
// connection open and idle. A function's static built after the first
// ovCreateConnection renders again on the idle connection, and creates,
// opens and renders on a third, from its destructor; it writes "static"
// with the three codes. The output file then gets the log's lines when the
// log is destroyed, then "closed" with the codes of ovCloseConnection on the
// first two handles, then "log destroyed"; an event that comes after that
// is written straight to the file as a "late" line. Each event line holds
// its type, the code of a call on its handle made inside the callback (0
// while the handle is known) and the milliseconds since main began.
//
// Fork cases: one connection renders "second" (fork-exit, fork-daemon) or
// is rendering "slow" asynchronously (fork-async) when the process forks.
//   fork-exit   the child calls exit(0); the parent renders "second" twice
//   fork-async  as fork-exit, but the child first renders "second", opens
//               the connection again and renders "second" once more, and
//               exits with ten times the first code negated plus the
//               second negated (on a fresh server connection)
//   fork-daemon the parent calls exit(0); the child renders "second" twice
//               once the parent is gone, then calls exit(0)
// The process that goes on writes one line: "parent" or "daemon", then
// first= (the render before the fork, "-" for fork-async), next= and
// after= (the two renders after it), child= (the child's exit status, -1
// when it had not ended after a minute and was killed, -2 when a signal
// ended it) and child_ms= (how long the parent waited for it), and for
// fork-async finished= (the length of the thread-finished event) and
// words= and audio= (the events of the asynchronous render).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/orvelle.h"

namespace {

using Clock = std::chrono::steady_clock;

// Trivially destructible, so still usable after every object below is gone.
std::atomic<bool> log_gone{false};
std::atomic<bool> log_kept{false};
int out_fd = -1;
CONNECTION_HANDLE handle = 0;
CONNECTION_HANDLE idle = 0;
Clock::time_point began;

long long Ms() { return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count(); }

void Write(const std::string& line) {
  if (::write(out_fd, line.data(), line.size()) < 0) std::_Exit(4);
}

struct EventLog {
  std::vector<std::string> lines;
  ~EventLog() {
    if (!log_kept) return;
    for (const std::string& line : lines) Write(line);
    // As an application that closes its connections in a global's
    // destructor does.
    Write("closed " + std::to_string(ovCloseConnection(handle)) + " " + std::to_string(ovCloseConnection(idle)) +
          "\n");
    Write("log destroyed " + std::to_string(Ms()) + "\n");
    log_gone = true;
  }
};

// Built before main, so before the first ovCreateConnection.
EventLog event_log;

int Record(void*, int type, void*, long) {
  const int known = ovSetUserData(handle, nullptr);
  const std::string line = std::to_string(type) + " " + std::to_string(known) + " " + std::to_string(Ms()) + "\n";
  if (log_gone) {
    Write("late " + line);
  } else {
    event_log.lines.push_back("event " + line);
  }
  return OV_SUCCESS;
}

// Built after the first ovCreateConnection, so destroyed before the
// library lets its connections go.
struct LateUser {
  int port;
  ~LateUser() {
    const int again = ovRenderSpeech(idle, "second");
    const CONNECTION_HANDLE fresh = ovCreateConnection();
    const int opened = ovOpenConnection(fresh, "127.0.0.1", port);
    const int rendered = ovRenderSpeech(fresh, "second");
    Write("static " + std::to_string(again) + " " + std::to_string(opened) + " " + std::to_string(rendered) + "\n");
  }
};

// The events of the fork cases' asynchronous render.
std::atomic<int> words{0};
std::atomic<int> audio{0};
std::atomic<long> finished{-100};

int Count(void*, int type, void*, long length) {
  if (type == PACKET_WORD) ++words;
  if (type == PACKET_AUDIO) ++audio;
  if (type == PACKET_THREAD_FINISHED) finished = length;
  return OV_SUCCESS;
}

template <typename Done>
bool WaitUntil(Done done) {
  const long long until = Ms() + 60000;
  while (!done()) {
    if (Ms() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The child's exit status (-1: killed after a minute, -2: ended by a signal).
int WaitForChild(pid_t child) {
  int status = 0;
  if (!WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; })) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

int Fork(const std::string& kind, int port) {
  handle = ovCreateConnection();
  ovSetCallBack(handle, Count);
  if (ovOpenConnection(handle, "127.0.0.1", port) != OV_SUCCESS) return 3;
  std::string line = "first=-";
  if (kind == "fork-async") {
    if (ovRenderSpeechAsync(handle, "slow") != OV_SUCCESS) return 3;
    // Forked while the worker waits for the rest of the answer.
    if (!WaitUntil([] { return words.load() > 0; })) return 3;
  } else {
    line = "first=" + std::to_string(ovRenderSpeech(handle, "second"));
  }
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return 3;
  if (kind == "fork-daemon") {
    if (child != 0) std::exit(0);
    if (!WaitUntil([parent] { return ::getppid() != parent; })) std::exit(3);
    line = "daemon " + line + " next=" + std::to_string(ovRenderSpeech(handle, "second"));
    line += " after=" + std::to_string(ovRenderSpeech(handle, "second")) + "\n";
    Write(line);
    std::exit(0);
  }
  if (child == 0 && kind == "fork-async") {
    const int before = ovRenderSpeech(handle, "second");
    ovOpenConnection(handle, "127.0.0.1", port);
    std::exit(-10 * before - ovRenderSpeech(handle, "second"));
  }
  if (child == 0) std::exit(0);
  const long long forked = Ms();
  const int status = WaitForChild(child);
  line = "parent " + line + " child=" + std::to_string(status) + " child_ms=" + std::to_string(Ms() - forked);
  if (kind == "fork-async") {
    WaitUntil([] { return finished.load() != -100; });
    line += " finished=" + std::to_string(finished.load()) + " words=" + std::to_string(words.load()) +
            " audio=" + std::to_string(audio.load());
  }
  line += " next=" + std::to_string(ovRenderSpeech(handle, "second"));
  line += " after=" + std::to_string(ovRenderSpeech(handle, "second")) + "\n";
  Write(line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  began = Clock::now();
  if (argc != 3 && argc != 4) return 2;
  const std::string text = argc == 4 ? argv[3] : "slow";
  out_fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (out_fd < 0) return 2;
  const int port = std::atoi(argv[1]);
  if (text.rfind("fork-", 0) == 0) return Fork(text, port);
  log_kept = true;
  handle = ovCreateConnection();
  ovSetCallBack(handle, Record);
  if (ovOpenConnection(handle, "127.0.0.1", port) != OV_SUCCESS) return 3;
  idle = ovCreateConnection();
  if (ovOpenConnection(idle, "127.0.0.1", port) != OV_SUCCESS) return 3;
  if (ovRenderSpeech(idle, "second") != OV_SUCCESS) return 3;
  static LateUser late{port};
  if (ovRenderSpeechAsync(handle, text.c_str()) != OV_SUCCESS) return 3;
  // Return while the server answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return 0;
}
