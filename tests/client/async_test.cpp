// Asynchronous renders, cancellation and calls back into the library from
// inside the application's callback, against the loopback speech server.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/orvelle.h"
#include "client/speech_server.h"
#include "cpu_time.h"
#include "scratch_dir.h"

using orvelle_test::SpeechServer;
using Clock = std::chrono::steady_clock;

namespace {

struct Event {
  int type;
  std::string data;
  std::thread::id thread;
  long length;
};

struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Event> events;
  // Runs inside the callback (outside the recorder's lock); its result is
  // the callback's.
  std::function<int(int type)> action;

  void SetAction(std::function<int(int type)> f) {
    std::lock_guard<std::mutex> g(lock);
    action = std::move(f);
  }

  std::vector<Event> Events() {
    std::lock_guard<std::mutex> g(lock);
    return events;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(lock);
    events.clear();
  }
  int Count(int type) {
    int n = 0;
    for (const Event& e : Events()) n += e.type == type;
    return n;
  }
  bool WaitFor(int type, int count, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(timeout_ms), [&] {
      int n = 0;
      for (const Event& e : events) n += e.type == type;
      return n >= count;
    });
  }
};

int Record(void* user, int type, void* data, long length) {
  auto* r = static_cast<Recorder*>(user);
  Event e{type, {}, std::this_thread::get_id(), length};
  if (data && type != PACKET_PHONEME) e.data.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
  std::function<int(int)> action;
  {
    std::lock_guard<std::mutex> g(r->lock);
    action = r->action;
  }
  int result = action ? action(type) : 0;
  // The last touch of the recorder is under its lock, so a test that has
  // seen the event may let the recorder go.
  std::lock_guard<std::mutex> g(r->lock);
  r->events.push_back(e);
  r->changed.notify_all();
  return result;
}

struct Opened {
  SpeechServer server;
  Recorder recorder;
  CONNECTION_HANDLE handle;
  explicit Opened(const std::string& script) : server(script) {
    handle = ovCreateConnection();
    EXPECT_TRUE(server.running()) << server.error();
    EXPECT_EQ(ovOpenConnection(handle, "127.0.0.1", server.port()), OV_SUCCESS);
    ovSetCallBack(handle, Record);
    ovSetUserData(handle, &recorder);
  }
  ~Opened() { ovDestroyConnection(handle); }
};

// Requests whose text names them get answers that name them too.
const char* kNamedReplies = R"({
  "rules": [
    {"when": {"contains": "stream"}, "reply": [{"stream": {"type": 10, "bytes": 320, "interval_ms": 2}}]},
    {"when": {"contains": "slow"}, "reply": [{"word": "slow"}, {"stall_ms": 300}, {"audio": {"bytes": 4}},
                                             {"stall_ms": 300}, {"end": true}]},
    {"when": {"contains": "first"}, "reply": [{"word": "first"}, {"audio": {"bytes": 4}}, {"stall_ms": 100},
                                              {"audio": {"bytes": 4}}, {"word": "first"}, {"end": true}]},
    {"when": {"contains": "second"}, "reply": [{"word": "second"}, {"audio": {"bytes": 4}}, {"end": true}]},
    {"when": {"contains": "vanish"}, "reply": [{"word": "vanish"}, {"drop": true}]}
  ],
  "text_reply": [{"word": "other"}, {"end": true}]})";

const std::string kFirst("first", 6);

const int kPromptMs = static_cast<int>(std::chrono::milliseconds(orvelle_test::prompt_return_limit).count());

long long ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// After a cancelled "first" request, the next render gets the answers of the
// new request only (its closing empty frame gets the default answer).
void ExpectNextRenderIsClean(Opened& c) {
  c.recorder.SetAction(nullptr);
  c.recorder.Clear();
  EXPECT_EQ(ovRenderSpeech(c.handle, "second"), OV_SUCCESS);
  auto events = c.recorder.Events();
  ASSERT_FALSE(events.empty());
  for (const Event& e : events) EXPECT_NE(e.data, kFirst);
  EXPECT_GE(c.recorder.Count(PACKET_WORD), 1);
}

}  // namespace

TEST(AsyncTest, DeliversOneThreadFinishedEventOnTheWorkerThread) {
  Opened c(kNamedReplies);
  ASSERT_EQ(ovRenderSpeechAsync(c.handle, "second"), OV_SUCCESS);
  ASSERT_TRUE(c.recorder.WaitFor(PACKET_THREAD_FINISHED, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto events = c.recorder.Events();
  EXPECT_EQ(c.recorder.Count(PACKET_THREAD_FINISHED), 1);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, PACKET_THREAD_FINISHED);
  EXPECT_EQ(events.back().data, "");
  EXPECT_EQ(events.back().length, OV_SUCCESS);
  for (const Event& e : events) {
    EXPECT_NE(e.thread, std::this_thread::get_id());
    EXPECT_EQ(e.thread, events.front().thread);
  }
  EXPECT_GE(c.recorder.Count(PACKET_WORD), 1);
  // A second asynchronous render waits for the first worker and works.
  c.recorder.Clear();
  ASSERT_EQ(ovRenderSpeechXMLAsync(c.handle, "<p>second</p>"), OV_SUCCESS);
  ASSERT_TRUE(c.recorder.WaitFor(PACKET_THREAD_FINISHED, 1));
  EXPECT_GE(c.recorder.Count(PACKET_WORD), 1);
}

TEST(AsyncTest, ThreadFinishedEventCarriesTheFailureOfTheRender) {
  Opened c(kNamedReplies);
  ASSERT_EQ(ovRenderSpeechAsync(c.handle, "vanish"), OV_SUCCESS);
  ASSERT_TRUE(c.recorder.WaitFor(PACKET_THREAD_FINISHED, 1));
  auto events = c.recorder.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, PACKET_THREAD_FINISHED);
  // The server went away without an END: the render failed, and says so.
  EXPECT_LT(events.back().length, 0);
  EXPECT_EQ(c.recorder.Count(PACKET_THREAD_FINISHED), 1);
}

TEST(AsyncTest, SecondAsyncStartWhileRenderingIsBusy) {
  Opened c(kNamedReplies);
  ASSERT_EQ(ovRenderSpeechAsync(c.handle, "slow"), OV_SUCCESS);
  EXPECT_EQ(ovRenderSpeechAsync(c.handle, "second"), OV_BUSY);
  EXPECT_EQ(ovRenderSpeechXMLAsync(c.handle, "second"), OV_BUSY);
  // A synchronous render waits for the worker, then renders normally.
  c.recorder.SetAction(nullptr);
  EXPECT_EQ(ovRenderSpeech(c.handle, "second"), OV_SUCCESS);
  EXPECT_EQ(c.recorder.Count(PACKET_THREAD_FINISHED), 1);
  auto events = c.recorder.Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().type, PACKET_WORD);
  EXPECT_EQ(events.back().thread, std::this_thread::get_id());
}

TEST(AsyncTest, CancelWhileServerStreamsReconnectsAndKeepsCallback) {
  Opened c(kNamedReplies);
  ASSERT_EQ(ovRenderSpeechAsync(c.handle, "stream forever"), OV_SUCCESS);
  ASSERT_TRUE(c.recorder.WaitFor(PACKET_AUDIO, 3));
  auto start = Clock::now();
  EXPECT_EQ(ovCancelRequest(c.handle), OV_SUCCESS);
  // The stream never ends by itself.
  EXPECT_LT(ElapsedMs(start), kPromptMs);
  EXPECT_EQ(c.recorder.Count(PACKET_THREAD_FINISHED), 1);

  // The server saw CLOSE on the first connection, then a second connection.
  ASSERT_TRUE(c.server.wait_for("connect", 2));
  auto lines = c.server.log_lines();
  int close_at = -1, second_connect_at = -1;
  for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i] == "close conn=1") close_at = i;
    if (lines[i] == "connect conn=2") second_connect_at = i;
  }
  EXPECT_GE(close_at, 0);
  EXPECT_GT(second_connect_at, close_at);
  if (close_at < 0) {
    for (const std::string& l : lines) ADD_FAILURE() << l.substr(0, 120);
  }

  // Same handle, same callback and user data, on the new connection.
  c.recorder.Clear();
  EXPECT_EQ(ovRenderSpeech(c.handle, "second"), OV_SUCCESS);
  auto events = c.recorder.Events();
  ASSERT_FALSE(events.empty());
  // Answers of the new request only (the closing empty frame gets the
  // default answer).
  for (const Event& e : events) EXPECT_NE(e.data, kFirst);
  EXPECT_GE(c.recorder.Count(PACKET_WORD), 1);
}

TEST(AsyncTest, CancelOnIdleConnectionReconnects) {
  Opened c(kNamedReplies);
  EXPECT_EQ(ovCancelRequest(c.handle), OV_SUCCESS);
  EXPECT_EQ(ovRenderSpeech(c.handle, "second"), OV_SUCCESS);
  EXPECT_GE(c.recorder.Count(PACKET_WORD), 1);
  // A connection that was never opened cannot be closed.
  CONNECTION_HANDLE idle = ovCreateConnection();
  EXPECT_EQ(ovCancelRequest(idle), OV_SEND_FAILED);
  ovDestroyConnection(idle);
}

TEST(AsyncTest, StartsDuringACancelAreStoppedOrRenderOnTheNewConnection) {
  // One thread renders a slow text, one starts asynchronous renders until
  // a while after the cancel, one cancels the slow render. A healthy server
  // answers everything: each render is stopped (OV_CANCELLED), refused
  // (OV_ERROR, OV_BUSY) or done (OV_SUCCESS), never OV_SEND_FAILED.
  struct Counts {
    std::atomic<int> words{0}, finished{0}, failed_sends{0};
    std::mutex lock;
    std::map<int, int> codes;  // of the asynchronous renders
  } counts;
  auto callback = [](void* user, int type, void*, long length) {
    auto* c = static_cast<Counts*>(user);
    if (type == PACKET_WORD) ++c->words;
    if (type == PACKET_THREAD_FINISHED) {
      std::lock_guard<std::mutex> g(c->lock);
      ++c->codes[static_cast<int>(length)];
      c->failed_sends += length == OV_SEND_FAILED;
      ++c->finished;  // last: the test may let the counts go once it has seen all
    }
    return 0;
  };
  SpeechServer server(R"({"rules": [{"when": {"contains": "slow"}, "reply": [{"word": "slow"}, {"stall_ms": 15},
                                                                            {"end": true}]}],
                          "text_reply": [{"end": true}]})");
  ASSERT_TRUE(server.running()) << server.error();
  const CONNECTION_HANDLE h = ovCreateConnection();
  ASSERT_EQ(ovOpenConnection(h, "127.0.0.1", server.port()), OV_SUCCESS);
  ovSetCallBack(h, callback);
  ovSetUserData(h, &counts);
  std::map<int, int> slow_codes, cancel_codes;
  int started = 0;
  for (int round = 0; round < 300; ++round) {
    const int words = counts.words.load();
    std::atomic<bool> cancelled{false};
    int slow = OV_ERROR, cancel = OV_ERROR;
    std::thread renderer([&] { slow = ovRenderSpeech(h, "slow"); });
    std::thread starter([&] {
      for (int after = 0; after < 3;) {
        const bool done = cancelled.load();
        const int code = ovRenderSpeechAsync(h, "quick");
        started += code == OV_SUCCESS;
        if (code == OV_BUSY) std::this_thread::yield();
        after += done;
      }
    });
    std::thread canceller([&] {
      while (counts.words.load() == words) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::microseconds(round % 7 * 100));
      cancel = ovCancelRequest(h);
      cancelled = true;
    });
    renderer.join();
    starter.join();
    canceller.join();
    ++slow_codes[slow];
    ++cancel_codes[cancel];
    // Every render started has ended with its event.
    const auto waited = Clock::now();
    while (counts.finished.load() < started && ElapsedMs(waited) < kPromptMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(counts.finished.load(), started);
  }
  ovDestroyConnection(h);
  std::string summary;
  for (const auto& [code, n] : counts.codes) summary += " " + std::to_string(code) + ":" + std::to_string(n);
  EXPECT_EQ(counts.failed_sends.load(), 0) << "asynchronous renders by code:" << summary;
  EXPECT_EQ(slow_codes[OV_SEND_FAILED], 0);
  EXPECT_EQ(cancel_codes[OV_SUCCESS], 300);
  EXPECT_GT(started, 300);
}

TEST(AsyncTest, CancelAndExitStopTheReadingAfterAServersCloseAtOnce) {
  // The server sends CLOSE and then keeps streaming for a minute. What
  // follows a CLOSE is read and dropped for a while; a cancel or the exit
  // stops that reading at once, so the socket is still there to end the
  // stopped text and to close. Left alone, the reading gives up on the
  // stream and drops the socket without either.
  const char* script = R"({"rules": [{"when": {"contains": "slow"}, "reply": [
      {"word": "slow"}, {"stall_ms": 30}, {"close": true},
      {"stream": {"type": 10, "bytes": 320, "interval_ms": 2, "max_ms": 60000}}]}],
      "text_reply": [{"word": "other"}, {"end": true}]})";
  // Whether the server received the empty final text frame on its first
  // connection after the text of "slow".
  auto ended_on_the_wire = [](const SpeechServer& server) {
    bool slow_seen = false;
    for (const auto& f : server.frames()) {
      if (f.conn != 1) continue;
      if (f.data.find("slow") != std::string::npos) slow_seen = true;
      if (slow_seen && f.type == PACKET_TEXT && f.length == 1) return true;
    }
    return false;
  };
  {
    Opened c(script);
    ASSERT_EQ(ovRenderSpeechAsync(c.handle, "slow"), OV_SUCCESS);
    ASSERT_TRUE(c.server.wait_for("sent conn=1 type=10", 2));
    testing::internal::CaptureStdout();
    auto start = Clock::now();
    EXPECT_EQ(ovCancelRequest(c.handle), OV_SUCCESS);
    EXPECT_LT(ElapsedMs(start), kPromptMs);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(c.recorder.WaitFor(PACKET_THREAD_FINISHED, 1));
    EXPECT_EQ(c.recorder.Events().back().length, OV_CANCELLED);
    // The server heard the stopped text end and the client's CLOSE on the
    // first connection; the handle renders on the second.
    EXPECT_TRUE(c.server.wait_for("close conn=1", 1));
    EXPECT_TRUE(ended_on_the_wire(c.server));
    EXPECT_EQ(ovRenderSpeech(c.handle, "next"), OV_SUCCESS);
  }

  // The application returns from main 50 ms after its start, while the
  // server streams after its CLOSE; its log goes after the teardown. On a
  // busy machine the CLOSE may come only once the exit has begun (the
  // application then has no line of it on standard error): that run
  // shows nothing, and the next one is made.
  bool close_read = false;
  for (int run = 0; run < 5 && !close_read; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    SpeechServer server(script);
    orvelle_test::ScratchDir scratch;
    const std::string log = scratch.Path("events"), err = scratch.Path("stderr");
    const std::string command =
        std::string(EXIT_ORDER_APP) + " " + std::to_string(server.port()) + " " + log + " 2>" + err;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(log), in_err(err);
    long long destroyed_ms = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("log destroyed ", 0) == 0) destroyed_ms = std::stoll(line.substr(14));
    }
    EXPECT_GE(destroyed_ms, 50);
    EXPECT_LT(destroyed_ms, kPromptMs);
    for (std::string line; std::getline(in_err, line);) {
      close_read = close_read || line.find("the server has closed the connection") != std::string::npos;
    }
    if (!close_read) continue;
    // The server has read all the application sent once it saw it go.
    EXPECT_TRUE(server.wait_for("disconnect conn=1", 1));
    EXPECT_TRUE(ended_on_the_wire(server));
  }
  EXPECT_TRUE(close_read);
}

TEST(AsyncTest, CancelFromCallbackOnCallersThreadStopsRenderAndNextIsClean) {
  Opened c(kNamedReplies);
  long long cancel_ms = -1;
  CONNECTION_HANDLE h = c.handle;
  c.recorder.SetAction([&](int type) {
    if (type == PACKET_AUDIO && cancel_ms < 0) {
      auto t = Clock::now();
      EXPECT_EQ(ovCancelRequest(h), OV_SUCCESS);
      cancel_ms = ElapsedMs(t);
    }
    return 0;
  });
  auto start = Clock::now();
  EXPECT_EQ(ovRenderSpeech(c.handle, "first"), OV_CANCELLED);
  EXPECT_LT(ElapsedMs(start), kPromptMs);
  // Waiting for its own render to end would never return.
  EXPECT_GE(cancel_ms, 0);
  EXPECT_LT(cancel_ms, kPromptMs);
  // Nothing of the first request arrives after the cancel.
  int words = 0;
  for (const Event& e : c.recorder.Events()) words += e.type == PACKET_WORD;
  EXPECT_EQ(words, 1);

  ExpectNextRenderIsClean(c);
}

TEST(AsyncTest, CancelFromCallbackOnWorkerThreadEndsRenderAndNextIsClean) {
  Opened c(kNamedReplies);
  CONNECTION_HANDLE h = c.handle;
  std::atomic<long long> cancel_ms{-1};
  c.recorder.SetAction([&](int type) {
    if (type == PACKET_AUDIO && cancel_ms.load() < 0) {
      auto t = Clock::now();
      EXPECT_EQ(ovCancelRequest(h), OV_SUCCESS);
      cancel_ms = ElapsedMs(t);
    }
    return 0;
  });
  ASSERT_EQ(ovRenderSpeechAsync(c.handle, "first"), OV_SUCCESS);
  ASSERT_TRUE(c.recorder.WaitFor(PACKET_THREAD_FINISHED, 1, kPromptMs));
  EXPECT_GE(cancel_ms.load(), 0);
  EXPECT_LT(cancel_ms.load(), kPromptMs);

  ExpectNextRenderIsClean(c);
}

TEST(AsyncTest, RequestsFromInsideOwnCallbackAreBusyOtherConnectionsWork) {
  Opened c(kNamedReplies);
  Opened other(kNamedReplies);
  CONNECTION_HANDLE h = c.handle;
  std::vector<int> nested;
  int other_code = -100;
  c.recorder.SetAction([&](int type) {
    if (type == PACKET_WORD && nested.empty()) {
      nested = {ovRenderSpeech(h, "x"),      ovRenderSpeechXML(h, "x"),      ovPushSpeechStream(h, "x"),
                ovPushSpeechStreamXML(h, "x"), ovFlushSpeechStream(h),         ovFlushSpeechStreamXML(h),
                ovQueryServer(h, "<q/>"),     ovRenderSpeechAsync(h, "x"),    ovOpenConnection(h, "127.0.0.1", 1)};
      other_code = ovRenderSpeech(other.handle, "second");
    }
    return 0;
  });
  EXPECT_EQ(ovRenderSpeech(c.handle, "first"), OV_SUCCESS);
  for (int code : nested) EXPECT_EQ(code, OV_BUSY);
  EXPECT_EQ(nested.size(), 9u);
  EXPECT_EQ(other_code, OV_SUCCESS);
  EXPECT_GE(other.recorder.Count(PACKET_WORD), 1);
  // The first request was not disturbed: both its words arrived.
  int words = 0;
  for (const Event& e : c.recorder.Events()) words += e.type == PACKET_WORD && e.data == kFirst;
  EXPECT_EQ(words % 2, 0);
  EXPECT_GE(words, 2);
}

TEST(AsyncTest, DestroyWhileWorkerRendersWaitsForIt) {
  auto* c = new Opened(kNamedReplies);
  ASSERT_EQ(ovRenderSpeechAsync(c->handle, "slow"), OV_SUCCESS);
  EXPECT_EQ(ovDestroyConnection(c->handle), OV_SUCCESS);
  EXPECT_EQ(c->recorder.Count(PACKET_THREAD_FINISHED), 1);
  EXPECT_EQ(ovRenderSpeech(c->handle, "x"), OV_BAD_HANDLE);
  delete c;
}

TEST(AsyncTest, DestroyFromInsideWorkerCallbackIsSafe) {
  Opened c(kNamedReplies);
  CONNECTION_HANDLE h = c.handle;
  std::atomic<int> destroyed{-100};
  c.recorder.SetAction([&](int type) {
    if (type == PACKET_WORD && destroyed.load() == -100) destroyed = ovDestroyConnection(h);
    return 0;
  });
  ASSERT_EQ(ovRenderSpeechAsync(c.handle, "first"), OV_SUCCESS);
  ASSERT_TRUE(c.recorder.WaitFor(PACKET_THREAD_FINISHED, 1));
  EXPECT_EQ(destroyed.load(), OV_SUCCESS);
  EXPECT_EQ(ovRenderSpeech(h, "x"), OV_BAD_HANDLE);
  // Let the worker finish letting go of its connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(AsyncTest, PlainAsyncRenderClosesAnOpenMarkupStreamFirst) {
  Opened c(R"({"text_reply": [{"end": true}]})");
  // Long enough for the tokeniser to hand pieces on before the flush.
  std::string pushed_text;
  while (pushed_text.size() < 12000) pushed_text += "pushed words ";
  ASSERT_EQ(ovPushSpeechStream(c.handle, pushed_text.c_str()), OV_SUCCESS);
  std::size_t pushed = c.server.frames().size();
  ASSERT_GT(pushed, 0u);
  ASSERT_EQ(ovRenderSpeechAsync(c.handle, "plain text"), OV_SUCCESS);
  ASSERT_TRUE(c.recorder.WaitFor(PACKET_THREAD_FINISHED, 1));
  auto frames = c.server.frames();
  ASSERT_GT(frames.size(), pushed);
  // The markup stream's end comes before anything of the plain render.
  bool closed_first = false;
  for (std::size_t i = pushed; i < frames.size(); ++i) {
    if (frames[i].data.find("plain") != std::string::npos) break;
    if (frames[i].type == PACKET_TEXT) closed_first = true;
  }
  EXPECT_TRUE(closed_first);
  EXPECT_EQ(frames.back().type, static_cast<unsigned>(PACKET_TEXT));
  EXPECT_EQ(frames.back().length, 1u);
}

TEST(AsyncTest, CancelDuringALongRenderIsPromptAndSendsNoMoreText) {
  // Every piece of a 1 MB text is answered a little later with a little
  // audio: the whole render would take over ten seconds. The cancel comes
  // once the render runs, or while its start still waits for another
  // thread's request to let go of the connection: that one stops, and the
  // render, which begins after it, stops as well.
  std::string text;
  while (text.size() < 1000000) text += "many words of a long text ";
  for (bool while_starting : {false, true}) {
    SCOPED_TRACE(while_starting ? "cancel while the start waits" : "cancel during the render");
    Opened c(R"({"rules": [{"when": {"contains": "slow"}, "reply": [{"word": "slow"}, {"stall_ms": 300},
                                                                  {"end": true}]}],
                 "text_reply": [{"stall_ms": 40}, {"audio": {"bytes": 64}}, {"end": true}]})");
    std::thread holder, starter;
    int held = OV_SUCCESS, started = OV_ERROR;
    if (while_starting) {
      holder = std::thread([&] { held = ovRenderSpeech(c.handle, "slow"); });
      ASSERT_TRUE(c.recorder.WaitFor(PACKET_WORD, 1));
      starter = std::thread([&] { started = ovRenderSpeechAsync(c.handle, text.c_str()); });
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else {
      ASSERT_EQ(ovRenderSpeechAsync(c.handle, text.c_str()), OV_SUCCESS);
      ASSERT_TRUE(c.recorder.WaitFor(PACKET_AUDIO, 5));
    }
    auto start = Clock::now();
    EXPECT_EQ(ovCancelRequest(c.handle), OV_SUCCESS);
    // How fast the cancel is, bench/render_bench measures; here it must not
    // wait for the render's end.
    EXPECT_LT(ElapsedMs(start), kPromptMs);
    if (while_starting) {
      holder.join();
      starter.join();
      EXPECT_EQ(started, OV_SUCCESS);
      EXPECT_NE(held, OV_SUCCESS);
    }
    auto events = c.recorder.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(c.recorder.Count(PACKET_THREAD_FINISHED), 1);
    EXPECT_EQ(events.back().type, PACKET_THREAD_FINISHED);
    EXPECT_EQ(events.back().length, OV_CANCELLED);
    // Each piece's answer carries one audio event. Beyond the pieces whose
    // audio was delivered, at most the piece being answered when the cancel
    // came and the frame that ends the stopped text went out (and the other
    // thread's request with its closing frame).
    const std::size_t answered = static_cast<std::size_t>(c.recorder.Count(PACKET_AUDIO));
    std::size_t text_frames = 0;
    for (const auto& f : c.server.frames()) text_frames += f.conn == 1 && f.type != PACKET_CLOSE;
    EXPECT_LE(text_frames, answered + (while_starting ? 4 : 2));
    EXPECT_LT(answered, 200u);
  }
}

namespace {

// The number of CLOSE frames each connection of the server received, and
// whether every CLOSE was the last frame on its connection.
std::vector<int> ClosesPerConnection(const SpeechServer& server, bool* last) {
  std::vector<int> closes;
  std::vector<bool> closed;
  *last = true;
  for (const auto& f : server.frames()) {
    if (f.conn < 1) continue;
    const std::size_t at = static_cast<std::size_t>(f.conn - 1);
    if (closes.size() <= at) {
      closes.resize(at + 1);
      closed.resize(at + 1);
    }
    if (closed[at]) *last = false;
    if (f.type == PACKET_CLOSE) {
      ++closes[at];
      closed[at] = true;
    }
  }
  return closes;
}

// What one connection of the server received, request by request: the
// first of the words "slow" and "second" in the text frames up to the empty
// final text frame that ends a request (the text itself when it holds
// neither), "CLOSE" for a CLOSE frame.
std::vector<std::string> Requests(const SpeechServer& server, int conn) {
  std::vector<std::string> requests;
  std::string text;
  for (const auto& f : server.frames()) {
    if (f.conn != conn) continue;
    if (f.type == PACKET_CLOSE) {
      requests.push_back("CLOSE");
    } else if (f.type == PACKET_TEXT && f.length == 1) {
      std::string request = text;
      for (const char* word : {"slow", "second"}) {
        if (text.find(word) != std::string::npos) {
          request = word;
          break;
        }
      }
      requests.push_back(request);
      text.clear();
    } else {
      text += f.data;
    }
  }
  return requests;
}

}  // namespace

TEST(AsyncTest, ExitDuringAnAsynchronousRenderEndsItBeforeTheApplicationsGlobalsAndClosesEachConnection) {
  // The application returns from main while its asynchronous render runs
  // (the server stalls, streams until it hears CLOSE, or never answers);
  // its event log is a global object built before its first connection,
  // and a second connection is open and idle. A static built after the
  // first connection renders on the idle one, and on a third that it
  // creates and opens, from its destructor.
  struct Case {
    const char* text;
    int render_closes;  // what the server that never answers cannot read
  };
  const Case cases[] = {{"slow", 1}, {"stream", 1}, {"never", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SpeechServer server(R"({"rules": [
      {"when": {"contains": "stream"}, "reply": [{"stream": {"type": 10, "bytes": 320, "interval_ms": 2}}]},
      {"when": {"contains": "slow"}, "reply": [{"word": "slow"}, {"stall_ms": 300}, {"end": true}]},
      {"when": {"contains": "never"}, "reply": [{"word": "never"}, {"stall_ms": 120000}, {"end": true}]}],
      "text_reply": [{"word": "other"}, {"end": true}]})");
    ASSERT_TRUE(server.running()) << server.error();
    orvelle_test::ScratchDir scratch;
    const std::string log = scratch.Path("events");
    const std::string command =
        std::string(EXIT_ORDER_APP) + " " + std::to_string(server.port()) + " " + log + " " + c.text;
    const auto start = Clock::now();
    const int status = std::system(command.c_str());
    // A server that never answers holds the exit up no longer than the
    // others: not for the receive time-out.
    EXPECT_LT(ElapsedMs(start), kPromptMs);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(log);
    std::string word, text;
    int type = 0, known = 0, finished = 0, closed_render = 0, closed_idle = 0;
    int static_again = -100, static_opened = -100, static_rendered = -100;
    long long ms = 0;
    bool destroyed = false, closed = false;
    while (in >> word) {
      if (word == "static") {
        ASSERT_TRUE(in >> static_again >> static_opened >> static_rendered);
        continue;
      }
      if (word == "log") {
        in >> text >> ms;
        destroyed = true;
        continue;
      }
      if (word == "closed") {
        ASSERT_TRUE(in >> closed_render >> closed_idle);
        closed = true;
        continue;
      }
      ASSERT_TRUE(in >> type >> known >> ms);
      EXPECT_EQ(word, "event") << "an event of type " << type << " came after the application's log was destroyed";
      EXPECT_EQ(known, OV_SUCCESS) << "an event of type " << type << " ran after its connection was gone";
      finished += type == PACKET_THREAD_FINISHED;
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(static_again, OV_SUCCESS);
    EXPECT_EQ(static_opened, OV_SUCCESS);
    EXPECT_EQ(static_rendered, OV_SUCCESS);
    // The handles were unknown by the time the application closed them.
    EXPECT_TRUE(closed);
    EXPECT_EQ(closed_render, OV_BAD_HANDLE);
    EXPECT_EQ(closed_idle, OV_BAD_HANDLE);
    // The server heard one CLOSE per connection, as the last frame: the idle
    // one (opened second) and the static's (third) once they had rendered,
    // and the rendering one once it has answered the stopped request, or
    // while it streams.
    ASSERT_TRUE(server.wait_for("disconnect", 2 + c.render_closes));
    bool last = false;
    const std::vector<int> closes = ClosesPerConnection(server, &last);
    ASSERT_EQ(closes.size(), 3u);
    EXPECT_EQ(closes[0], c.render_closes);
    EXPECT_EQ(closes[1], 1);
    EXPECT_EQ(closes[2], 1);
    EXPECT_TRUE(last);
    EXPECT_EQ(Requests(server, 2), (std::vector<std::string>{"second", "second", "CLOSE"}));
    EXPECT_EQ(Requests(server, 3), (std::vector<std::string>{"second", "CLOSE"}));
    if (HasFailure()) {
      std::ifstream again(log);
      for (std::string line; std::getline(again, line);) ADD_FAILURE() << line;
      return;
    }
  }
}

TEST(AsyncTest, UnloadingTheLibraryClosesItsConnectionsAndLeavesNothingToRunAtExit) {
  // A program loads the library with dlopen, uses it from a thread that
  // then ends and unloads it with dlclose (see unload_app.cpp for the cases).
  struct Case {
    const char* name;
    int rounds;
    int connections;  // per round
    int finished;     // thread-finished events per round
  };
  const Case cases[] = {{"thread", 1, 1, 0}, {"twice", 2, 1, 0}, {"destroyed", 1, 1, 0},
                        {"async", 1, 1, 1},  {"started", 1, 4, 4}, {"main", 2, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechServer server(kNamedReplies);
    ASSERT_TRUE(server.running()) << server.error();
    orvelle_test::ScratchDir scratch;
    const std::string out = scratch.Path("rounds");
    // The text processing compiles its patterns once and keeps them for
    // the process's life: an unload leaves them behind, and the leak report
    // that follows is not this test's subject.
    const char* asan = std::getenv("ASAN_OPTIONS");
    // An unload that never returns is killed after a minute.
    const std::string command = "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0 timeout -s KILL " +
                                std::to_string(2 * kPromptMs / 1000 + 20) + " " + UNLOAD_APP + " " +
                                ORVELLE_SHARED_LIBRARY_FILE + " " + std::to_string(server.port()) + " " + c.name + " " +
                                out;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "137: killed, the unload hung";
    std::ifstream in(out);
    std::vector<std::string> rounds;
    for (std::string line; std::getline(in, line);) rounds.push_back(line);
    ASSERT_EQ(rounds.size(), static_cast<std::size_t>(c.rounds));
    for (const std::string& round : rounds) {
      SCOPED_TRACE(round);
      EXPECT_EQ(orvelle_test::log_field(round, "render"), "0");
      // Nothing of the library keeps it loaded, not even a thread that
      // called it and lives on, and nothing of it runs on: its renders
      // ended with their thread-finished event before the unload returned.
      EXPECT_EQ(orvelle_test::log_field(round, "loaded"), "0");
      EXPECT_EQ(orvelle_test::log_field(round, "threads"), "0");
      EXPECT_EQ(orvelle_test::log_field(round, "finished"), std::to_string(c.finished));
    }
    // Every connection was closed with one CLOSE, its last frame, by the
    // destroy or by the unload (the library was gone before the exit).
    const std::size_t connections = static_cast<std::size_t>(c.rounds * c.connections);
    ASSERT_TRUE(server.wait_for("disconnect", connections));
    bool last = false;
    const std::vector<int> closes = ClosesPerConnection(server, &last);
    EXPECT_EQ(closes, std::vector<int>(connections, 1));
    EXPECT_TRUE(last);
  }
}

namespace {

// A field of /proc/self/status in kilobytes ("VmRSS", "VmSize").
long long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1));
  }
  return -1;
}

}  // namespace

TEST(AsyncTest, ThreadsThatEachRenderOnceLeaveNothingOfThemBehind) {
  // 10,000 threads render once each, eight at a time, one per connection
  // at a time. The library keeps nothing per thread: once the first
  // thousand have warmed the allocator up, the process stays the size it
  // was. Each pattern match's state maps a JIT stack of 1 MB, so a state
  // left behind by every thread would add gigabytes.
  Opened c(R"({"text_reply": [{"end": true}]})");
  constexpr int kLanes = 8, kPerLane = 1250, kWarm = 125;
  std::vector<CONNECTION_HANDLE> handles;
  for (int lane = 0; lane < kLanes; ++lane) {
    handles.push_back(ovCreateConnection());
    ASSERT_EQ(ovOpenConnection(handles.back(), "127.0.0.1", c.server.port()), OV_SUCCESS);
  }
  std::atomic<int> failed{0}, warm{0};
  std::mutex lock;
  std::condition_variable all_warm, measured;
  bool warm_measured = false;
  long long rss_warm = 0, size_warm = 0;
  std::vector<std::thread> lanes;
  for (int lane = 0; lane < kLanes; ++lane) {
    lanes.emplace_back([&, lane] {
      for (int i = 0; i < kPerLane; ++i) {
        if (i == kWarm) {
          // The lanes wait for each other, and for the measure.
          std::unique_lock<std::mutex> g(lock);
          if (++warm == kLanes) {
            rss_warm = StatusKb("VmRSS");
            size_warm = StatusKb("VmSize");
            warm_measured = true;
            measured.notify_all();
          }
          measured.wait(g, [&] { return warm_measured; });
        }
        std::thread([&, lane] { failed += ovRenderSpeech(handles[lane], "once") != OV_SUCCESS; }).join();
      }
    });
  }
  for (std::thread& t : lanes) t.join();
  const long long rss_grown = StatusKb("VmRSS") - rss_warm, size_grown = StatusKb("VmSize") - size_warm;
  for (CONNECTION_HANDLE h : handles) ovDestroyConnection(h);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_LT(size_grown, 512 * 1024) << "kB of address space";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A sanitizer keeps freed memory back for a while.
  EXPECT_LT(rss_grown, 32 * 1024) << "kB resident";
#endif
  std::fprintf(stderr, "after the first %d threads: resident %+lld kB, address space %+lld kB\n", kLanes * kWarm,
               rss_grown, size_grown);
}

TEST(AsyncTest, AForkedProcessLeavesTheOtherProcesssConnectionAlone) {
  // A connection renders (or renders asynchronously) when the application
  // forks; one process goes on rendering on it after the other has called
  // exit() (see exit_order_app.cpp for the cases). The one that exits
  // sends nothing on the connection and waits for nothing the other holds.
  // A child forked while a request runs on a connection leaves that
  // connection to the parent: its own renders on it fail at once, until it
  // opens the connection again (a server connection of its own, closed at
  // its exit).
  struct Case {
    const char* name;
    const char* survivor;  // the line of the process that goes on
    const char* first;     // its first request
    const char* child;     // the child's exit status
  };
  const Case cases[] = {{"fork-exit", "parent", "second", "0"},
                        {"fork-daemon", "daemon", "second", ""},
                        {"fork-async", "parent", "slow", "30"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechServer server(kNamedReplies);
    ASSERT_TRUE(server.running()) << server.error();
    orvelle_test::ScratchDir scratch;
    const std::string out = scratch.Path("lines");
    // A child forked while the worker renders holds what that thread had
    // allocated, with no thread to free it: not this test's subject.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const bool forked_mid_render = std::string(c.name) == "fork-async";
    const std::string command = "ASAN_OPTIONS=" + std::string(asan ? asan : "") +
                                (forked_mid_render ? ":detect_leaks=0 " : " ") + EXIT_ORDER_APP + " " +
                                std::to_string(server.port()) + " " + out + " " + c.name;
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The survivor's line, once both processes have let the connection go.
    std::string line;
    const auto waited = Clock::now();
    while (line.empty() && ElapsedMs(waited) < kPromptMs) {
      std::ifstream in(out);
      if (!std::getline(in, line) || in.eof()) line.clear();
      if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(server.wait_for("disconnect", 1, kPromptMs));
    SCOPED_TRACE(line);
    ASSERT_EQ(line.rfind(c.survivor, 0), 0u);
    if (std::string(c.name) != "fork-async") {
      EXPECT_EQ(orvelle_test::log_field(line, "first"), "0");
    }
    EXPECT_EQ(orvelle_test::log_field(line, "next"), "0");
    EXPECT_EQ(orvelle_test::log_field(line, "after"), "0");
    if (std::string(c.survivor) == "parent") {
      EXPECT_EQ(orvelle_test::log_field(line, "child"), c.child);
      EXPECT_LT(std::stoll(orvelle_test::log_field(line, "child_ms")), kPromptMs);
    }
    if (std::string(c.name) == "fork-async") {
      // The render that ran at the fork got all of its answer.
      EXPECT_EQ(orvelle_test::log_field(line, "finished"), "0");
      EXPECT_EQ(orvelle_test::log_field(line, "words"), "2");  // "slow", and the empty frame's "other"
      EXPECT_EQ(orvelle_test::log_field(line, "audio"), "1");
    }
    // Every request reached the server whole, and no CLOSE came before the
    // last of them.
    std::vector<std::string> requests = Requests(server, 1);
    if (!requests.empty() && requests.back() == "CLOSE") requests.pop_back();
    EXPECT_EQ(requests, (std::vector<std::string>{c.first, "second", "second"}));
    if (forked_mid_render) {
      ASSERT_TRUE(server.wait_for("disconnect", 2, kPromptMs));
      EXPECT_EQ(Requests(server, 2), (std::vector<std::string>{"second", "CLOSE"}));
    }
  }
}
