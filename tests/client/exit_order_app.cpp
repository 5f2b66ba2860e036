// An application linked with the shared library. Usage:
// exit_order_app <port> <output file> [<text>, "slow" if not given].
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
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "client/orvelle.h"

namespace {

using Clock = std::chrono::steady_clock;

// Trivially destructible, so still usable after every object below is gone.
std::atomic<bool> log_gone{false};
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

}  // namespace

int main(int argc, char** argv) {
  began = Clock::now();
  if (argc != 3 && argc != 4) return 2;
  const std::string text = argc == 4 ? argv[3] : "slow";
  out_fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
  if (out_fd < 0) return 2;
  const int port = std::atoi(argv[1]);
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
