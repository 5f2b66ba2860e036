#include "client/registry.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "client/connection.h"
#include "client/platform.h"

namespace {

// What a binding set with SetExitTeardown.
std::atomic<void (*)()> stop_callbacks_at_exit{nullptr};
std::atomic<int> exit_wait_limit_ms{-1};

// Whether the connection's lock came free by the deadline (a negative
// limit waits for ever); the lock is then held.
bool LockBefore(ThreadedConnection& connection, int limit_ms, std::int64_t deadline_ms) {
  if (limit_ms < 0) {
    connection.Lock().lock();
    return true;
  }
  while (!connection.Lock().try_lock()) {
    if (platform::monotonic_ms() >= deadline_ms) return false;
    platform::sleep_ms(1);
  }
  return true;
}

// Stops every running render, waits for it (its last events, the
// thread-finished one included, come now), closes every open connection as
// ovCloseConnection does and lets every connection go.
void TearDownConnections(HandleRegistry<ThreadedConnection>& connections) {
  if (void (*stop_callbacks)() = stop_callbacks_at_exit.load()) stop_callbacks();
  const auto all = connections.Objects();
  // Told to stop all at once, so that their ends overlap.
  for (const auto& connection : all) connection->Stop();
  const int limit_ms = exit_wait_limit_ms.load();
  const std::int64_t deadline_ms = platform::monotonic_ms() + limit_ms;
  std::vector<ThreadedConnection*> idle;
  for (const auto& connection : all) {
    bool ended = true;
    if (limit_ms < 0) {
      connection->Retire();
    } else {
      ended = connection->RetireBefore(deadline_ms);
    }
    // A worker left running keeps its socket. So does another process that
    // shares it since a fork: it may go on using the connection, and only
    // this process's copy of the socket goes, with the object.
    if (ended && !connection->SocketShared()) idle.push_back(connection.get());
  }
  // Every server hears CLOSE before any socket is drained and closed, so
  // that the servers' ends overlap too.
  std::vector<ThreadedConnection*> closing;
  for (ThreadedConnection* connection : idle) {
    if (!LockBefore(*connection, limit_ms, deadline_ms)) continue;
    // A connection whose CLOSE cannot go out is dropped with the object.
    if (connection->CloseStreamSocket()) closing.push_back(connection);
    connection->Lock().unlock();
  }
  // A server that still answers a stopped request reads the CLOSE only
  // after it: its answers are awaited for as long as a close drains.
  constexpr int close_wait_ms = 500;
  const std::int64_t answers_deadline_ms = platform::monotonic_ms() + close_wait_ms;
  for (ThreadedConnection* connection : closing) {
    if (!LockBefore(*connection, limit_ms, deadline_ms)) continue;
    connection->AwaitOwedAnswers(answers_deadline_ms);
    connection->Close();
    connection->Lock().unlock();
  }
  connections.Clear();
}

// One object holds both registries so that they are torn down in a fixed
// order: members go in reverse, the enumerators first.
struct Registries {
  HandleRegistry<ThreadedConnection> connections;
  HandleRegistry<NameEnumerator> enumerators;

  Registries();
  ~Registries() {
    enumerators.Clear();
    TearDownConnections(connections);
  }
};

Registries& registries();

// Only the forking thread lives on in a child: what the other threads held
// (a registry lock, a connection's lock, a worker) would never be let go
// of there.
void BeforeFork() {
  registries().connections.HoldForFork();
  registries().enumerators.HoldForFork();
}

void AfterForkInParent() {
  Connection::NoteFork();
  registries().enumerators.ReleaseInParent();
  registries().connections.ReleaseInParent();
}

void AfterForkInChild() {
  Connection::NoteFork();
  registries().enumerators.ReleaseInChild();
  registries().connections.ReleaseInChild();
  for (const auto& connection : registries().connections.Objects()) connection->AfterForkInChild();
}

// The handlers go with the library when it is unloaded.
Registries::Registries() { pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild); }

Registries& registries() {
  static Registries all;
  return all;
}

// Built during static initialisation, before any exported function runs.
[[maybe_unused]] Registries& built_at_load = registries();

}  // namespace

HandleRegistry<ThreadedConnection>& connections() { return registries().connections; }
HandleRegistry<NameEnumerator>& enumerators() { return registries().enumerators; }

void TearDownConnectionsBeforeExit() {
  // A static object is destroyed before the objects built before it, and
  // the application's are built before its first connection: the
  // library's, built at load, go too late. Unlike a function given to
  // atexit, which a runtime may keep until the process exits, its
  // destructor belongs to the library and runs at its unload as well.
  struct Teardown {
    ~Teardown() {
      try {
        TearDownConnections(registries().connections);
      } catch (...) {
      }
    }
  };
  static Teardown at_exit;
}

void SetExitTeardown(void (*stop_callbacks)(), int limit_ms) {
  stop_callbacks_at_exit.store(stop_callbacks);
  exit_wait_limit_ms.store(limit_ms);
}
