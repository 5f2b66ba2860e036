// An application that loads the shared library with dlopen, uses it and
// unloads it with dlclose, then returns from main. Usage:
//   unload_app <library> <port> <case> <output file>
// Cases:
//   thread     a thread opens a connection, renders "hello" and ends; the
//              connection stays open
//   twice      as thread, twice over, each time with a fresh load
//   destroyed  as thread, but the thread destroys the connection
//   async      a thread opens a connection and starts an asynchronous render
//              of "stream", which still runs at the unload
//   started    a thread opens four connections, starts an asynchronous
//              render of "stream" on each and ends; the unload follows at
//              once, while the workers may not have begun their text
//   main       as twice, but the main thread itself opens and renders, and
//              lives on (a plugin host)
// Apart from the main case, the main thread calls nothing of the library
// but through dlopen and dlclose.
//
// The output file gets one line per load: "round <n> render=<code>
// finished=<thread-finished events> loaded=<0|1> threads=<n>", written after
// the unload; loaded tells whether the library is still mapped, threads how
// many more threads the process has then than before the first load, once
// the threads that have ended are gone (or 10 s have passed).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "client/orvelle.h"

namespace {

std::atomic<int> events{0};
std::atomic<int> finished{0};

int Record(void*, int type, void*, long) {
  if (type == PACKET_THREAD_FINISHED) {
    ++finished;
  } else {
    ++events;
  }
  return OV_SUCCESS;
}

// The ids of the process's threads. A thread that was joined may still be
// listed for a moment: it has let its joiner go and not yet left.
std::set<long> Threads() {
  std::set<long> ids;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] != '.') ids.insert(std::atol(entry->d_name));
    }
    ::closedir(tasks);
  }
  return ids;
}

// The threads not in before, once those that have ended are gone.
int ThreadsBeyond(const std::set<long>& before) {
  int extra = 0;
  for (int waited = 0; waited < 10000; ++waited) {
    extra = 0;
    for (long id : Threads()) extra += before.count(id) == 0;
    if (extra == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return extra;
}

template <typename F>
F Symbol(void* library, const char* name) {
  void* symbol = dlsym(library, name);
  if (!symbol) std::_Exit(5);
  return reinterpret_cast<F>(symbol);
}

// One load, use and unload; the line that describes it, or "" on failure.
std::string Round(const char* path, int port, const std::string& kind, int round, const std::set<long>& before) {
  events = 0;
  finished = 0;
  // Bound lazily, as a plugin host may: a worker resolves what it calls
  // first while the unload runs.
  void* library = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
  if (!library) return "";
  auto create = Symbol<CONNECTION_HANDLE (*)()>(library, "ovCreateConnection");
  auto open = Symbol<int (*)(CONNECTION_HANDLE, const char*, int)>(library, "ovOpenConnection");
  auto set_callback = Symbol<int (*)(CONNECTION_HANDLE, EVENT_CALLBACK)>(library, "ovSetCallBack");
  auto render = Symbol<int (*)(CONNECTION_HANDLE, const char*)>(library, "ovRenderSpeech");
  auto render_async = Symbol<int (*)(CONNECTION_HANDLE, const char*)>(library, "ovRenderSpeechAsync");
  auto destroy = Symbol<int (*)(CONNECTION_HANDLE)>(library, "ovDestroyConnection");

  int code = OV_ERROR;
  auto use = [&] {
    const int connections = kind == "started" ? 4 : 1;
    for (int i = 0; i < connections; ++i) {
      const CONNECTION_HANDLE handle = create();
      set_callback(handle, Record);
      if (open(handle, "127.0.0.1", port) != OV_SUCCESS) return;
      if (kind == "async" || kind == "started") {
        code = render_async(handle, "stream");
        continue;
      }
      code = render(handle, "hello");
      if (kind == "destroyed") destroy(handle);
    }
  };
  if (kind == "main") {
    use();
  } else {
    std::thread user(use);
    user.join();
  }
  // Unloaded while the server streams.
  if (kind == "async") {
    for (int i = 0; i < 10000 && events.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  dlclose(library);
  void* still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (still) dlclose(still);
  return "round " + std::to_string(round) + " render=" + std::to_string(code) +
         " finished=" + std::to_string(finished.load()) + " loaded=" + std::to_string(still != nullptr) +
         " threads=" + std::to_string(ThreadsBeyond(before)) + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string kind = argv[3];
  const std::set<std::string> kinds = {"thread", "twice", "destroyed", "async", "started", "main"};
  if (kinds.count(kind) == 0) return 2;
  const int fd = ::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 2;
  // A runtime that starts a thread of its own with the first thread (a
  // sanitizer's) has started it before the count.
  long first = 0;
  std::thread([&first] { first = ::gettid(); }).join();
  for (int waited = 0; waited < 10000 && Threads().count(first) != 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::set<long> before = Threads();
  const int rounds = kind == "twice" || kind == "main" ? 2 : 1;
  for (int round = 1; round <= rounds; ++round) {
    const std::string line = Round(argv[1], std::atoi(argv[2]), kind, round, before);
    if (line.empty()) return 3;
    if (::write(fd, line.data(), line.size()) < 0) return 4;
  }
  ::close(fd);
  return 0;
}
