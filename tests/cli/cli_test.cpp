// The real orvelleclient program against the loopback speech server: raw
// files, printed lines, the voice information file and exit status.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/orvelle.h"
#include "client/speech_server.h"
#include "cpu_time.h"
#include "scratch_dir.h"

using orvelle_test::ServerFrame;
using orvelle_test::SpeechServer;
using orvelle_test::to_hex;
namespace fs = std::filesystem;

namespace {

// Frame types on the wire, as the server logs them.
constexpr unsigned kFinalText = 1, kStreamText = 15, kXml = 13;

// What one run of the program left behind. status stays -1 both when the child ended by a signal
// and when it could not be started at all, since Run then returns this default.
struct Result {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  std::string out;
  std::string err;
};

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string rather
// than an error, which is why tests use fs::exists when absence matters.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent directories are made first so that inputs such as dir/second.xml can be written in one
// call. Binary mode keeps NUL and high bytes unchanged, which the cut and NUL tests need.
void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Bytes that differ from frame to frame, so that order and completeness show.
std::string Pattern(std::size_t size, int seed) {
  // Byte i is (7·i + 31·seed) mod 253, so every value lies in 0..252. Example: seed 1 gives 31,
  // 38, 45, … while seed 2 starts at 62. Two files therefore never share contents, and a swapped,
  // shortened or reordered output shows up as a mismatch.
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed) * 31) % 253);
  return s;
}

// The exact help text, compared byte for byte with the program's standard error, so any change to
// an option line must be made here too.
std::string Usage() {
  return std::string("Usage: ") + ORVELLECLIENT +
         " [options] infiles\n"
         "Transmit xml or text files to server for rendering\n"
         "Options:\n"
         "  -H  Host name (default: localhost)\n"
         "  -p  Port number (default: 8989)\n"
         "  -o  Output directory\n"
         "  -V  (Case-sensitive) Voice name (e.g. Velisa)\n"
         "  -t  Flag: input files contain text\n"
         "  -a  Flag: use asynchronous call\n"
         "  -s  Flag: use streaming call\n"
         "  -i  Flag: print voice header information\n"
         "  -v  Flag: print callback info messages\n"
         "  -h  print this message and exit\n";
}

// Every run that reaches the server begins its standard output with these two lines. Tests that
// fail before rendering expect exactly this and nothing more.
const char kConnected[] = "INFO: connection to server established\nINFO: speech callback set\n";

// A port on which nothing listens.
int ClosedPort() {
  // Binding to loopback with port 0 lets the kernel choose a free port, which getsockname reads
  // back. The socket is closed without listening, so a connection to that port is refused.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// Each test owns a scratch directory with an out subdirectory. The program runs with that
// directory as its working directory, so relative names such as in.xml and out resolve inside it.
class CliTest : public ::testing::Test {
 protected:
  // Most tests pass -o out and expect that directory to exist already.
  void SetUp() override { fs::create_directories(dir_ / "out"); }

  // Runs the program in the test's directory.
  Result Run(const std::vector<std::string>& args) {
    Result r;
    fs::path out_path = dir_ / ".stdout", err_path = dir_ / ".stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input comes from /dev/null, so the child can never block waiting for terminal
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Standard output and standard error go to files in the test directory and are read back only
    // after the child has ended. This keeps the two streams separate and complete.
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child changes into the test directory before exec, so relative paths in its arguments
    // and in its messages (out/in.raw) match what the tests expect.
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    // The program path is both argv[0] and the path spawned, because posix_spawn does not search
    // PATH.
    std::vector<std::string> all = {ORVELLECLIENT};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings held by all, which must stay alive until posix_spawn has copied
    // them. all lives until Run returns.
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // When the program cannot be started, the failure is recorded and the default Result (status
    // -1, empty output) is returned, so the test's own expectations fail as well.
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << ORVELLECLIENT << ": " << std::strerror(rc);
      return r;
    }
    int status = 0;
    // Polls every 2 ms for up to 120 s. A hung child is killed and reaped with a blocking waitpid,
    // and its status then reads as not exited (-1).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // With WNOHANG, waitpid returns 0 while the child is still running.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "the program did not end in time";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(out_path);
    r.err = ReadFile(err_path);
    return r;
  }

  // Runs against a server: host and port come first.
  Result RunWith(const SpeechServer& server, std::vector<std::string> args) {
    // Host and port are put in front of the test's own arguments, so option parsing sees them
    // before the file names.
    args.insert(args.begin(), {"-H", "127.0.0.1", "-p", std::to_string(server.port())});
    return Run(args);
  }

  // scratch_ must be declared before dir_: members are initialised in declaration order, and dir_
  // reads scratch_.path().
  orvelle_test::ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
};

// The server answers a text frame holding word with the given actions, and
// every other text frame with END alone.
std::string ReplyTo(const std::vector<std::pair<std::string, std::string>>& word_actions,
                    const std::string& extra = "") {
  // Builds the server's JSON script. Example: {{"alpha", X}} gives {"rules": [{"when":
  // {"contains": "alpha"}, "reply": [X, {"end": true}]}], "text_reply": [{"end": true}]}. extra is
  // inserted before the closing brace, so it must start with a comma. An empty list leaves
  // "rules": [] and every text frame gets END alone.
  std::string rules;
  for (const auto& [word, actions] : word_actions) {
    // Commas go only between rules, so the first rule has none in front of it.
    if (!rules.empty()) rules += ",";
    rules += R"({"when": {"contains": ")" + word + R"("}, "reply": [)" + actions + R"(, {"end": true}]})";
  }
  return R"({"rules": [)" + rules + R"(], "text_reply": [{"end": true}])" + extra + "}";
}

std::string Audio(const std::string& bytes, int frame_bytes) {
  // Hex-encodes the audio bytes for the server script and passes frame_bytes through unchanged.
  return R"({"audio": {"hex": ")" + to_hex(bytes) + R"(", "frame_bytes": )" + std::to_string(frame_bytes) + "}}";
}

// The text of every text frame the server received, in order, each without
// its NUL (long texts arrive cut into several frames).
std::string ReceivedText(const SpeechServer& server) {
  // Only final-text (1) and stream-text (15) frames count. Cutting at the first NUL drops the
  // terminator, and when there is no NUL, find returns npos and substr keeps the whole payload.
  std::string all;
  for (const auto& f : server.frames()) {
    if (f.type == kFinalText || f.type == kStreamText) all += f.data.substr(0, f.data.find('\0'));
  }
  return all;
}

// ---- command line ----

TEST_F(CliTest, HelpPrintsUsageOnStandardErrorAndExitsZero) {
  // Help goes to standard error with exit status 0, and nothing goes to standard output.
  Result r = Run({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, Usage());
  EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, BadCommandLinesPrintUsageAndTheirErrorAndExitOne) {
  // Each bad command line is expected to print the full usage followed by its own error line, exit
  // with 1, and print nothing on standard output. A trailing -p with no value counts as an unknown
  // option.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"-x", "a.xml"}, "ERROR: unknown option\n"},
      {{"a.xml", "-p"}, "ERROR: unknown option\n"},  // option argument missing
      {{}, "ERROR: please specify input data files\n"},
      {{"-t", "-v"}, "ERROR: please specify input data files\n"},
      {{"-p", "0", "a.xml"}, "ERROR: port number must be a positive integer\n"},
      {{"-p", "abc", "a.xml"}, "ERROR: port number must be a positive integer\n"},
      {{"-p", "-5", "a.xml"}, "ERROR: port number must be a positive integer\n"},
  };
  for (const auto& c : cases) {
    Result r = Run(c.args);
    std::string shown;
    // Joins the arguments into one string so that a failing expectation names its case.
    for (const auto& a : c.args) shown += a + " ";
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.err, Usage() + c.error) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST_F(CliTest, UnreachableServerIsAnErrorWithoutOutputFiles) {
  // Nothing listens on the port, so the connection fails. The connection lines are never printed,
  // and no raw file is created.
  WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
  Result r = Run({"-H", "127.0.0.1", "-p", std::to_string(ClosedPort()), "-o", "out", "in.xml"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: failed to open connection to server\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "in.raw"));
}

// ---- renders ----

struct Mode {
  // One way of running a render. flags are prepended to each test's arguments, async adds the
  // waiting line, and failure is the error line expected when the server drops the connection.
  const char* name;
  std::vector<std::string> flags;
  bool async;
  const char* failure;  // the error line of a render whose connection breaks
};

// Lets the test framework print a Mode by its name instead of dumping raw bytes.
void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class CliModeTest : public CliTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(CliModeTest, WritesEachFilesAudioToItsRawFileInOrder) {
  // Each file gets a different size, seed and frame_bytes. Any mix-up between files, any lost
  // piece or any reordering changes a raw file's bytes.
  const std::string a = Pattern(1000, 1), b = Pattern(70000, 2), c = Pattern(2, 3);
  // Besides audio, the alpha reply carries a word event, which the non-verbose run must not print.
  SpeechServer server(ReplyTo({{"alpha", Audio(a, 300) + R"(, {"word": "alpha"})"},
                               {"beta", Audio(b, 32000)},
                               {"gamma", Audio(c, 32000)}}));
  ASSERT_TRUE(server.running()) << server.error();
  // The expected output names show the mapping: the directory is dropped, a leading dot is
  // skipped, and the name ends at the next dot. So speech.part.xml becomes speech.raw and
  // .third.txt becomes third.raw.
  WriteFile(dir_ / "dir" / "speech.part.xml", "<speak>alpha</speak>");
  WriteFile(dir_ / "dir" / "second.xml", "<speak>beta</speak>");
  WriteFile(dir_ / "dir" / ".third.txt", "gamma");
  std::vector<std::string> args = GetParam().flags;
  for (const char* s : {"-o", "out", "dir/speech.part.xml", "dir/second.xml", "dir/.third.txt"}) args.push_back(s);
  Result r = RunWith(server, args);

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(dir_ / "out" / "speech.raw"), a);
  EXPECT_EQ(ReadFile(dir_ / "out" / "second.raw"), b);
  EXPECT_EQ(ReadFile(dir_ / "out" / "third.raw"), c);
  // Only asynchronous modes print the waiting line between rendering and completion.
  const std::string wait = GetParam().async ? "INFO: waiting for asynchronous calls\n" : "";
  EXPECT_EQ(r.out, std::string(kConnected) +
                       "INFO: rendering dir/speech.part.xml\n" + wait +
                       "INFO: rendering completed and written to out/speech.raw\n"
                       "INFO: rendering dir/second.xml\n" + wait +
                       "INFO: rendering completed and written to out/second.raw\n"
                       "INFO: rendering dir/.third.txt\n" + wait +
                       "INFO: rendering completed and written to out/third.raw\n");
  // Only gamma is asserted to be present. If alpha or beta is missing, find returns npos, the
  // largest value, so at least one of the two EXPECT_LT checks below fails anyway.
  std::string text = ReceivedText(server);
  std::size_t alpha = text.find("alpha"), beta = text.find("beta"), gamma = text.find("gamma");
  ASSERT_NE(gamma, std::string::npos);
  EXPECT_LT(alpha, beta);
  EXPECT_LT(beta, gamma);
}

// An asynchronous render's outcome reaches the program only through the
// thread-finished event, whose length carries the worker's render code.
TEST_P(CliModeTest, FailedRenderIsAnErrorAndLaterFilesAreNotRendered) {
  // The server sends some audio and then drops the connection, so the first render fails partway
  // through.
  SpeechServer server(ReplyTo({{"alpha", Audio(Pattern(10, 1), 32000) + R"(, {"drop": true})"}}));
  ASSERT_TRUE(server.running()) << server.error();
  WriteFile(dir_ / "first.xml", "<speak>alpha</speak>");
  WriteFile(dir_ / "second.xml", "<speak>beta</speak>");
  std::vector<std::string> args = GetParam().flags;
  for (const char* s : {"-o", "out", "first.xml", "second.xml"}) args.push_back(s);
  Result r = RunWith(server, args);

  EXPECT_EQ(r.status, 1);
  // The client log on standard error may add lines of its own.
  EXPECT_NE(r.err.find(GetParam().failure), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("rendering completed"), std::string::npos) << r.out;
  // The second file is never announced and its raw file never created: the run stops at the first
  // failed render.
  EXPECT_EQ(r.out.find("second.xml"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "second.raw"));
}

TEST_P(CliModeTest, OutputThatCannotBeWrittenInFullIsAnError) {
  SpeechServer server(ReplyTo({{"alpha", Audio(Pattern(9000, 1), 3000)}}));
  ASSERT_TRUE(server.running()) << server.error();
  WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
  // Every write to /dev/full fails for want of space.
  fs::create_symlink("/dev/full", dir_ / "out" / "in.raw");
  std::vector<std::string> args = GetParam().flags;
  for (const char* s : {"-o", "out", "in.xml"}) args.push_back(s);
  Result r = RunWith(server, args);

  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: failed to open output file out/in.raw for writing\n");
  EXPECT_EQ(r.out.find("rendering completed"), std::string::npos) << r.out;
}

// Five modes, each named by its Mode name. Stream reports a flush failure, and -s together with -a
// behaves like plain asynchronous.
INSTANTIATE_TEST_SUITE_P(AllModes, CliModeTest,
                         ::testing::Values(Mode{"Synchronous", {}, false, "ERROR: rendering failed\n"},
                                           Mode{"PlainText", {"-t"}, false, "ERROR: rendering failed\n"},
                                           Mode{"Stream", {"-s"}, false, "ERROR: stream flush failed\n"},
                                           Mode{"Asynchronous", {"-a"}, true, "ERROR: rendering failed\n"},
                                           Mode{"AsynchronousWinsOverStream", {"-s", "-a"}, true,
                                                "ERROR: rendering failed\n"}),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

TEST_F(CliTest, VerbosePrintsALineForEveryEvent) {
  // One reply carrying every event kind. The word sent with "nul": false has no terminator, and
  // the 4-byte audio becomes "writing 4 bytes" and the whole raw file.
  const std::string events =
      R"({"phoneme": {"phoneme": "ae", "next": "t", "phone_length": 1600, "sample_rate": 16000,)"
      R"( "sapi_viseme": 1, "disney_viseme": 2, "stress": 1, "sapi_phoneid": 11,)"
      R"( "next_sapi_phoneid": 41, "next_sapi_viseme": 19}},)"
      R"( {"word": "hello"}, {"bookmark": "mark1"}, {"spurt": "<spurt/>"}, {"xml": "<reply ok=\"1\"/>"},)"
      R"( {"word": "unterminated", "nul": false}, {"audio": {"hex": "01020304"}})";
  SpeechServer server(ReplyTo({{"alpha", events}}));
  ASSERT_TRUE(server.running()) << server.error();
  WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
  Result r = RunWith(server, {"-v", "-o", "out", "in.xml"});

  EXPECT_EQ(r.status, 0) << r.err;
  // The expected order is exactly the order of the server's events. The phoneme line has no space
  // after "message:", unlike every other event line.
  EXPECT_EQ(r.out, std::string(kConnected) +
                       "INFO: rendering in.xml\n"
                       "INFO: callback 1 message:PHONEME ae length 1600 next phoneme t sample rate 16000 "
                       "sapi viseme 1 next sapi viseme 19 disney viseme 2 stress 1 "
                       "sapi phone ID 11 next sapi phone ID 41\n"
                       "INFO: callback 1 message: WORD hello\n"
                       "INFO: callback 1 message: BOOKMARK mark1\n"
                       "INFO: callback 1 message: SPURT <spurt/>\n"
                       "INFO: callback 1 message: XMLREPLY <reply ok=\"1\"/>\n"
                       "INFO: callback 1 message: WORD unterminated\n"
                       "INFO: callback 1 message: writing 4 bytes\n"
                       "INFO: rendering completed and written to out/in.raw\n");
  EXPECT_EQ(ReadFile(dir_ / "out" / "in.raw"), std::string("\x01\x02\x03\x04"));
}

TEST_F(CliTest, VerboseAsynchronousRenderReportsTheFinishedThread) {
  SpeechServer server(ReplyTo({{"alpha", R"({"word": "hello"}, {"audio": {"hex": "0102"}})"}}));
  ASSERT_TRUE(server.running()) << server.error();
  WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
  Result r = RunWith(server, {"-v", "-a", "-o", "out", "in.xml"});

  EXPECT_EQ(r.status, 0) << r.err;
  // Asynchronous events may interleave with the waiting line, so each line is only looked for.
  // Order is checked solely between the last audio write and the thread-finished report.
  for (const char* line : {"INFO: waiting for asynchronous calls\n", "INFO: callback 1 message: WORD hello\n",
                           "INFO: callback 1 message: writing 2 bytes\n",
                           "INFO: callback message: Thread Finished\n"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "in:\n" << r.out;
  }
  EXPECT_LT(r.out.find("writing 2 bytes"), r.out.find("Thread Finished"));
  const std::string last = "\nINFO: rendering completed and written to out/in.raw\n";
  // std::min stops substr from starting before the beginning when the output is shorter than the
  // expected last line.
  EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), last.size())), last);
}

// ---- input files ----

TEST_F(CliTest, MissingOrUnreadableInputIsAnError) {
  SpeechServer server(ReplyTo({}));
  ASSERT_TRUE(server.running()) << server.error();
  fs::create_directories(dir_ / "adir");
  // A missing file and a directory both fail at open. Standard output then ends after the
  // connection lines, before any rendering line is printed.
  for (const char* input : {"missing.xml", "adir"}) {
    Result r = RunWith(server, {"-o", "out", input});
    EXPECT_EQ(r.status, 1) << input;
    EXPECT_EQ(r.err, std::string("ERROR: failed to open input file ") + input + "\n");
    EXPECT_EQ(r.out, kConnected);
  }
}

// A file is read up to 128,000 bytes, with a warning when it goes on. A cut
// that falls inside a UTF-8 character ends the text before that character:
// the server gets whole characters only, and the last token mark ends where
// the stored text ends.
TEST_F(CliTest, InputIsCutAt128000BytesBetweenCharactersWithAWarning) {
  // up_to_cut ends exactly at byte 128,000. Cases cut inside 2-, 3- and 4-byte UTF-8 sequences at
  // every split point, plus whole characters and a plain ASCII boundary.
  const struct {
    std::string up_to_cut;  // the bytes that end at byte 128,000
    std::string after_cut;  // the rest of the file
    std::string last_run;   // the text of the last run sent
  } cases[] = {
      {"lastwordZZ", "", "lastwordZZ"},
      {"finalwordQ", "Y", "finalwordQ"},
      {"last\xc3", "\xa9 after", "last"},
      {"last\xe2", "\x82\xac after", "last"},
      {"last\xe2\x82", "\xac after", "last"},
      {"last\xf0", "\x9f\x98\x80 after", "last"},
      {"last\xf0\x9f", "\x98\x80 after", "last"},
      {"last\xf0\x9f\x98", "\x80 after", "last"},
      {"last\xf0\x9f\x98\x80", " after", "last\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_hex(c.up_to_cut) + " | " + to_hex(c.after_cut));
    SpeechServer server(ReplyTo({}));
    ASSERT_TRUE(server.running()) << server.error();
    std::string filler;
    while (filler.size() < 128000) filler += "word ";
    filler.resize(128000 - c.up_to_cut.size());
    filler.back() = ' ';
    WriteFile(dir_ / "cut.txt", filler + c.up_to_cut + c.after_cut);
    Result r = RunWith(server, {"-t", "-o", "out", "cut.txt"});

    EXPECT_EQ(r.status, 0) << r.err;
    // The warning appears only when bytes exist beyond the cut, as in "finalwordQ" followed by
    // "Y", even though that cut falls between characters.
    const std::string warning = c.after_cut.empty() ? ""
                                                    : "WARNING: input file cut.txtexceeds maximum permitted file size, "
                                                      "and will be trunkated accordingly\n";
    EXPECT_EQ(r.out, std::string(kConnected) + warning +
                         "INFO: rendering cut.txt\n"
                         "INFO: rendering completed and written to out/cut.raw\n");
    const std::string text = ReceivedText(server);
    const std::size_t mark = text.rfind("<mark name=\"qltk_");
    ASSERT_NE(mark, std::string::npos) << text;
    const std::size_t end = text.find("\"/>", mark);
    ASSERT_NE(end, std::string::npos);
    // Character offset, byte offset, characters, bytes of the last run.
    unsigned long numbers[4] = {};
    // The last qltk_ mark holds four numbers: character offset, byte offset, character count and
    // byte count of the last run.
    ASSERT_EQ(std::sscanf(text.c_str() + mark, "<mark name=\"qltk_%lu_%lu_%lu_%lu\"/>", &numbers[0], &numbers[1],
                          &numbers[2], &numbers[3]),
              4);
    // Byte offset plus byte count is where the stored text ends: 128,000 minus the partial
    // character dropped. Example: "last\xe2\x82" is 6 bytes against a 4-byte last run, so the text
    // ends at 127,998.
    EXPECT_EQ(numbers[1] + numbers[3], 128000 - (c.up_to_cut.size() - c.last_run.size()));
    // The text between the last mark's "/>" and the final mark must be exactly the last run, so no
    // partial character reaches the server.
    EXPECT_EQ(text.substr(end + 3, text.find("<mark name=\"qrln_final\"/>", end) - (end + 3)), c.last_run);
  }
}

// The text ends at the first NUL byte; a file that holds one (UTF-16, say)
// is rendered up to it, with a warning that names where and, for a file that
// looks like UTF-16, what to do.
TEST_F(CliTest, InputIsSentUpToItsFirstNulByte) {
  const std::string utf16 = [] {
    // Little-endian UTF-16 with a byte-order mark: ff fe, 'H', 0, … The first NUL is therefore at
    // offset 3, right after 'H', so only "H" can be sent.
    std::string s = "\xff\xfe";  // byte-order mark, then little-endian units
    for (char c : std::string("Hello from a UTF-16 file.")) s += std::string{c, '\0'};
    return s;
  }();
  const struct {
    const char* name;
    std::string bytes;
    const char* sent;      // must reach the server
    const char* not_sent;  // must not
    const char* warning;   // "" for none
  } cases[] = {
      {"latin.txt", "caf\xff and afterwards more", "afterwards", "", ""},
      {"utf16.txt", utf16, "H", "ello",
       "WARNING: input file utf16.txt holds a NUL byte at offset 3; the text after it is not rendered "
       "(the file looks like UTF-16: convert it to UTF-8)\n"},
      {"utf16be.txt", std::string("\0H\0e\0l\0l\0o", 10), "", "H",
       "WARNING: input file utf16be.txt holds a NUL byte at offset 0; the text after it is not rendered "
       "(the file looks like UTF-16: convert it to UTF-8)\n"},
      {"mid.txt", std::string("before\0after", 12), "before", "after",
       "WARNING: input file mid.txt holds a NUL byte at offset 6; the text after it is not rendered\n"},
      {"lead.txt", std::string("\0late", 5), "", "late",
       "WARNING: input file lead.txt holds a NUL byte at offset 0; the text after it is not rendered\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpeechServer server(ReplyTo({}));
    ASSERT_TRUE(server.running()) << server.error();
    WriteFile(dir_ / c.name, c.bytes);
    Result r = RunWith(server, {"-t", "-o", "out", c.name});
    // The raw file's name is the input name up to its first dot, under out/.
    const std::string raw = std::string("out/") + std::string(c.name).substr(0, std::string(c.name).find('.'));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kConnected) + c.warning + "INFO: rendering " + c.name +
                         "\nINFO: rendering completed and written to " + raw + ".raw\n");
    const std::string text = ReceivedText(server);
    EXPECT_NE(text.find(c.sent), std::string::npos) << text;
    // An empty not_sent is skipped, since find("") would match at position 0.
    if (*c.not_sent) {
      EXPECT_EQ(text.find(c.not_sent), std::string::npos) << text;
    }
  }
}

// ---- output files ----

TEST_F(CliTest, UnwritableOutputDirectoryIsAnError) {
  SpeechServer server(ReplyTo({}));
  ASSERT_TRUE(server.running()) << server.error();
  WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
  WriteFile(dir_ / "plainfile", "x");
  // A path through nonexistent directories and a path under a plain file both fail to open. The
  // message names the output path as given, and standard output ends after the connection lines.
  for (const char* out : {"no/such/dir", "plainfile"}) {
    Result r = RunWith(server, {"-o", out, "in.xml"});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, std::string("ERROR: failed to open output file ") + out + "/in.raw for writing\n");
    EXPECT_EQ(r.out, kConnected);
  }
}

TEST_F(CliTest, InputWithoutANameIsRefused) {
  SpeechServer server(ReplyTo({}));
  ASSERT_TRUE(server.running()) << server.error();
  // The name "..." leaves nothing once the leading dot and the rest are taken, so the output would
  // be out/.raw. It is refused and never created.
  WriteFile(dir_ / "dir" / "...", "<speak>alpha</speak>");
  Result r = RunWith(server, {"-o", "out", "dir/..."});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ERROR: failed to open output file out/.raw for writing\n");
  EXPECT_FALSE(fs::exists(dir_ / "out" / ".raw"));
}

// ---- voices ----

const char kVoices[] =
    R"("voices": [{"name": "Velisa", "VOICE_ID": "1", "SEX": "female", "LANGUAGE": "English",)"
    R"( "LANGUAGE_ID": "7", "COUNTRY": "United States", "COUNTRY_ID": "3", "REGION": "",)"
    R"( "ACCENT": "General American", "ACCENT_ID": "4", "VOICE_UUID": "u-1", "SAMPLE_RATE": "16000",)"
    R"( "SAMPLE_BITS": "16", "ENCODING": "linear", "LANGUAGE_CODE_ISO": "en",)"
    R"( "LANGUAGE_CODE_MICROSOFT": "1033", "COUNTRY_CODE_ISO": "US"}, {"name": "Bare"}])";

TEST_F(CliTest, WritesTheVoiceInformationFile) {
  // kVoices is appended after text_reply, hence the leading comma. The voice named Bare carries no
  // fields, so its entry prints 0 for the sample rate and bits and empty strings for the rest.
  SpeechServer server(ReplyTo({}, std::string(", ") + kVoices));
  ASSERT_TRUE(server.running()) << server.error();
  WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
  Result r = RunWith(server, {"-i", "-o", "out", "in.xml"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir_ / "out" / "voiceinfo"),
            "Voice Found: Velisa\n\tSample Rate = 16000\n\tSample Bits = 16\n\tVoice ID = 1\n"
            "\tGender = female\n\tLanguage = English\n\tLanguage ID = 7\n\tCountry = United States\n"
            "\tCountry ID = 3\n\tRegion = \n\tAccent = General American\n\tAccent ID = 4\n\tUUID = u-1\n"
            "\tEncoding = linear\n\tLanguage Code ISO = en\n\tLanguage Code Microsoft = 1033\n"
            "\tCountry Code ISO = US\n\n"
            "Voice Found: Bare\n\tSample Rate = 0\n\tSample Bits = 0\n\tVoice ID = \n\tGender = \n"
            "\tLanguage = \n\tLanguage ID = \n\tCountry = \n\tCountry ID = \n\tRegion = \n\tAccent = \n"
            "\tAccent ID = \n\tUUID = \n\tEncoding = \n\tLanguage Code ISO = \n"
            "\tLanguage Code Microsoft = \n\tCountry Code ISO = \n\n");
  EXPECT_EQ(r.out, std::string(kConnected) +
                       "INFO: wrote voice header information file out/voiceinfo\n"
                       "INFO: rendering in.xml\n"
                       "INFO: rendering completed and written to out/in.raw\n");
}

TEST_F(CliTest, UnwritableVoiceInformationIsReportedAndTheRunFails) {
  SpeechServer server(ReplyTo({{"alpha", Audio("ab", 32000)}}));
  ASSERT_TRUE(server.running()) << server.error();
  WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
  // Writes to the voice information file fail. This is only a warning on standard output, the
  // render still completes, and the exit status is still 1.
  fs::create_symlink("/dev/full", dir_ / "out" / "voiceinfo");
  Result r = RunWith(server, {"-i", "-o", "out", "in.xml"});

  // The renders still run; the run does not count as complete.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(kConnected) +
                       "WARNING: failed to open output file out/voiceinfo for writing\n"
                       "INFO: rendering in.xml\n"
                       "INFO: rendering completed and written to out/in.raw\n");
  EXPECT_EQ(ReadFile(dir_ / "out" / "in.raw"), "ab");

  // With an output directory that does not exist, the warning is followed by the render error. No
  // rendering line appears, because the output file is opened before that line is printed.
  Result missing = RunWith(server, {"-i", "-o", "no/dir", "in.xml"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, std::string(kConnected) + "WARNING: failed to open output file no/dir/voiceinfo for writing\n");
  EXPECT_EQ(missing.err, "ERROR: failed to open output file no/dir/in.raw for writing\n");
}

// The XML queries the server received, without their NUL.
std::vector<std::string> Queries(const SpeechServer& server) {
  // The XML query frames (type 13), in the order sent, each cut at its NUL like ReceivedText.
  std::vector<std::string> out;
  for (const auto& f : server.frames()) {
    if (f.type == kXml) out.push_back(f.data.substr(0, f.data.find('\0')));
  }
  return out;
}

TEST_F(CliTest, SelectsAKnownVoiceByItsExactName) {
  SpeechServer server(ReplyTo({{"alpha", Audio("ab", 32000)}}));
  ASSERT_TRUE(server.running()) << server.error();
  WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
  Result r = RunWith(server, {"-V", "Velisa", "-o", "out", "in.xml"});

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string(kConnected) +
                       "INFO: voice set successfully\n"
                       "INFO: rendering in.xml\n"
                       "INFO: rendering completed and written to out/in.raw\n");
  // Selecting a voice takes two queries: the list of all voices, then a select of the exact name.
  EXPECT_EQ(Queries(server), (std::vector<std::string>{"<voice name=\"all\"/>",
                                                       "<voice name=\"Velisa\" select=\"1\"/>"}));
  EXPECT_EQ(ReadFile(dir_ / "out" / "in.raw"), "ab");
}

TEST_F(CliTest, WrongCaseOrUnknownVoiceKeepsTheDefault) {
  // Names are matched case-sensitively, so "velisa" is as unknown as "Nobody". Only the list query
  // is sent, never a select.
  for (const char* voice : {"velisa", "Nobody"}) {
    SpeechServer server(ReplyTo({{"alpha", Audio("ab", 32000)}}));
    ASSERT_TRUE(server.running()) << server.error();
    WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
    Result r = RunWith(server, {"-V", voice, "-o", "out", "in.xml"});

    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kConnected) +
                         "WARNING: voice was not found. Using default instead\n"
                         "INFO: rendering in.xml\n"
                         "INFO: rendering completed and written to out/in.raw\n")
        << voice;
    EXPECT_EQ(Queries(server), std::vector<std::string>{"<voice name=\"all\"/>"}) << voice;
  }
}

TEST_F(CliTest, RefusedVoiceSwitchIsAWarning) {
  // The server refuses with CLOSE, followed by the END of that answer or
  // not, and keeps the socket open: the file renders at once with the
  // default voice, on a connection opened again (the library drops a socket
  // whose CLOSE came without its END).
  for (const char* refusal : {R"([{"close": true}, {"end": true}])", R"([{"close": true}])"}) {
    SCOPED_TRACE(refusal);
    // Only the select query is refused. The alpha text gets audio "ab", and every other text frame
    // gets END.
    SpeechServer server(std::string(R"({"rules": [{"when": {"contains": "select"}, "reply": )") + refusal +
                        R"(},)"
                        R"( {"when": {"contains": "alpha"}, "reply": [{"audio": {"hex": "6162"}}, {"end": true}]}],)"
                        R"( "text_reply": [{"end": true}]})");
    ASSERT_TRUE(server.running()) << server.error();
    WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
    auto start = std::chrono::steady_clock::now();
    Result r = RunWith(server, {"-V", "Torvald", "-o", "out", "in.xml"});

    // The render must follow the refusal within prompt_return_limit rather than wait on the
    // refused connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, orvelle_test::prompt_return_limit);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(kConnected) +
                         "WARNING: failed to set voice to Torvald. Using default instead\n"
                         "INFO: rendering in.xml\n"
                         "INFO: rendering completed and written to out/in.raw\n");
    EXPECT_EQ(ReadFile(dir_ / "out" / "in.raw"), "ab");
    // The voice queries on the first connection, the text on the second.
    std::vector<std::pair<int, unsigned>> sent;
    for (const ServerFrame& f : server.frames()) {
      // Close frames are left out, so only the query and text frames and their connection numbers
      // are compared: two XML queries on connection 1, then two text frames on connection 2.
      if (f.type != PACKET_CLOSE) sent.emplace_back(f.conn, f.type);
    }
    EXPECT_EQ(sent, (std::vector<std::pair<int, unsigned>>{
                        {1, PACKET_XML}, {1, PACKET_XML}, {2, PACKET_TEXT}, {2, PACKET_TEXT}}));
  }
}

// A voice list without voices (the server lists none, refuses the query
// with CLOSE, with the END of that answer at once, 50 ms later or never, or
// drops the connection) leaves the default voice: a warning, and the run goes
// on, on a connection opened again, since the library drops a socket whose
// CLOSE came without its END. No voice information file is written.
TEST_F(CliTest, VoiceListWithoutVoicesIsAWarning) {
  const struct {
    const char* option;
    const char* line;
  } uses[] = {
      {"-V", "WARNING: voice was not found. Using default instead\n"},
      {"-i", "WARNING: failed to retrieve voice header information\n"},
  };
  // Two options times five server answers gives ten runs, each with a fresh server.
  for (const auto& use : uses) {
    for (const char* answer : {R"([{"voice_list": true}, {"end": true}])", R"([{"close": true}, {"end": true}])",
                               R"([{"close": true}, {"stall_ms": 50}, {"end": true}])", R"([{"close": true}])",
                               R"([{"drop": true}])"}) {
      SCOPED_TRACE(std::string(use.option) + " " + answer);
      // An empty voice list, plus a rule matching the exact text of the list query. The rule's
      // reply is the case under test, and alpha still renders.
      SpeechServer server(std::string(R"({"voices": [],)"
                                      R"( "rules": [{"when": {"text": "<voice name=\"all\"/>"}, "reply": )") +
                          answer + R"(},)"
                          R"( {"when": {"contains": "alpha"}, "reply": [{"audio": {"hex": "6162"}}, {"end": true}]}],)"
                          R"( "text_reply": [{"end": true}]})");
      ASSERT_TRUE(server.running()) << server.error();
      WriteFile(dir_ / "in.xml", "<speak>alpha</speak>");
      std::vector<std::string> args = {use.option};
      // -V needs a voice name after it; -i takes none.
      if (std::string(use.option) == "-V") args.push_back("Velisa");
      for (const char* a : {"-o", "out", "in.xml"}) args.push_back(a);
      // Removes any voice information file left by an earlier iteration, so the existence check
      // below reflects this run alone.
      fs::remove(dir_ / "out" / "voiceinfo");
      Result r = RunWith(server, args);

      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, std::string(kConnected) + use.line +
                           "INFO: rendering in.xml\n"
                           "INFO: rendering completed and written to out/in.raw\n");
      EXPECT_EQ(ReadFile(dir_ / "out" / "in.raw"), "ab");
      EXPECT_FALSE(fs::exists(dir_ / "out" / "voiceinfo"));
      std::vector<std::pair<int, unsigned>> sent;
      for (const ServerFrame& f : server.frames()) {
        if (f.type != PACKET_CLOSE) sent.emplace_back(f.conn, f.type);
      }
      // With no voice found, no select query follows: one XML query on the first connection, and
      // the text on a second one.
      EXPECT_EQ(sent, (std::vector<std::pair<int, unsigned>>{
                          {1, PACKET_XML}, {2, PACKET_TEXT}, {2, PACKET_TEXT}}));
    }
  }
}

}  // namespace
