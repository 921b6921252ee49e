/*
 * Tests the blocking calls of AsyncFileInfoMain: reading text, probing for a file, wrapping an
 * asynchronous function and copying a file. Each is tried on the main thread, off it, or both,
 * since a blocked main thread cannot run the frames that an ordinary request waits for. Requests
 * are answered by a scripted backend or from the packaged folder, and results are compared
 * together with the exact sequence of log lines. The helpers of the fixtures build those expected
 * sequences, so a changed log text has to be changed there too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "AsyncFileInfoMain.h"
#include "engine/app.h"
#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/fs.h"
#include "engine/player.h"
#include "child_process.h"
#include "scripted_requests.h"

// Reaches the private wrapper, as only the class itself may.
class AsyncFileInfoMainTestAccess {
 public:
  // T has to be named by the caller: it cannot be deduced from a plain function passed where a
  // std::function is expected.
  template <class T>
  static T AwaitByTaskCompleteSource(std::function<engine::Task<T>(std::string)> func, std::string path) {
    return AsyncFileInfoMain::AwaitByTaskCompleteSource<T>(std::move(func), std::move(path));
  }
};

namespace {

using engine::RequestResult;
using halvo::testing::response;
using Lines = std::vector<std::string>;

const std::string kText0 = "I Main读取0--ReadAllText.task";
const std::string kText1 = "I Main读取1--ReadAllText.task";
const std::string kText2 = "I Main读取2--ReadAllText.task";
const std::string kExists0 = "I Main读取0--FileExists.task";
const std::string kExists1 = "I Main读取1--FileExists.task";
// The ending False belongs to this line whether the file was found or not; the tests expect it in
// both cases.
const std::string kExists3 = "I Main读取3--FileExists.task:False";
const std::string kExists4 = "I Main读取4--FileExists.task";

// True when actual is expected with the two lines at first and first + 1
// in either order.
bool equal_but_for_one_swap(Lines actual, const Lines& expected, std::size_t first) {
  // The exact order is accepted first; only then is the swap tried, on the by-value copy, so the
  // caller's log is untouched.
  if (actual == expected) return true;
  // Both lines of the pair must exist before they are swapped: with first = 1 the log needs at
  // least three lines.
  if (actual.size() <= first + 1) return false;
  std::swap(actual[first], actual[first + 1]);
  return actual == expected;
}

class AsyncFileInfoMainBlockingTest : public halvo::testing::ScriptedRequestTest {
 protected:
  std::string at(const std::string& path) const { return packaged_prefix() + path; }
  // The wording is the system's message for a missing file, after the full path that was tried.
  std::string missing_reason(const std::string& path) const {
    return "cannot open '" + path + "': No such file or directory";
  }
  // A missing file ends the sequence after its first line. The error line gives the path twice: as
  // the caller passed it, then with the packaged prefix inside the reason.
  Lines text_read_lines(const std::string& path, bool found) const {
    if (!found) return {"I Main的读取文本文件1" + at(path), "E " + path + "=Read/ERROR/" + missing_reason(at(path))};
    return {"I Main的读取文本文件1" + at(path), "I Main的读取文本文件2" + at(path), "I Main的读取文本文件3" + at(path)};
  }
  // The four numbered lines come whether the file is there or not; a missing one adds a fifth
  // line, at error level. So a probe takes four lines or five, which shifts the positions of
  // whatever follows.
  Lines probe_lines(const std::string& path, bool found) const {
    Lines lines;
    for (const char* n : {"1", "2", "3", "4"}) lines.push_back("I Main的检测文件存不存在" + std::string(n) + at(path));
    if (!found) lines.push_back("E Main的检测文件存不存在5" + at(path) + "£º" + missing_reason(at(path)));
    return lines;
  }
  // Compares whole lines and fetches the log anew on each call, so it can serve as a condition
  // while frames run.
  bool logged(const std::string& line) const {
    const Lines log = leveled_log();
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // Covers both kinds of thread that are not the main one: the player's own workers and a thread
  // the player does not manage.
  void run_off_main(bool on_worker, const std::function<void()>& work) {
    if (on_worker) {
      run_on_worker(work);
    } else {
      run_off_main_thread(work);
    }
  }
};

TEST_F(AsyncFileInfoMainBlockingTest, ReadAllBytesReadsNothingAndMakesNoRequest) {
  // The file is really there, so the empty result below cannot come from a missing file.
  packaged().write("Code/a.bytes", "abc");
  EXPECT_EQ(AsyncFileInfoMain::ReadAllBytes("Code/a.bytes"), std::nullopt);
  EXPECT_EQ(leveled_log(), Lines{"I Main读取0--ReadAllBytes.task"});
  EXPECT_TRUE(requests().fetched().empty());
}

TEST_F(AsyncFileInfoMainBlockingTest, ReadAllTextOffTheMainThreadWaitsForTheFrameLoopsRead) {
  packaged().write("t.txt", "the text");
  for (bool on_worker : {false, true}) {
    for (bool found : {true, false}) {
      clear_log();
      const std::string path = found ? "t.txt" : "none.txt";
      // Starts with a value that neither case expects, so a call that never assigned its result is
      // not mistaken for a missing file.
      std::optional<std::string> text = "unset";
      run_off_main(on_worker, [&] { text = AsyncFileInfoMain::ReadAllText(path); });
      EXPECT_EQ(text, found ? std::optional<std::string>("the text") : std::nullopt);
      // The lines at 1 and 2 may come in either order off the main thread, which is why the
      // comparison below allows a swap there. kText1 is expected twice, before the read's own
      // lines and after them.
      Lines expected{kText0, kText2, kText1};
      for (const std::string& line : text_read_lines(path, found)) expected.push_back(line);
      expected.push_back(kText1);
      EXPECT_TRUE(equal_but_for_one_swap(leveled_log(), expected, 1))
          << (on_worker ? "worker " : "thread ") << path << "\n" << ::testing::PrintToString(leveled_log());
    }
  }
}

TEST_F(AsyncFileInfoMainBlockingTest, ReadAllTextOnTheMainThreadIsAnsweredWithoutTheFrameLoop) {
  packaged().write("t.txt", "here");
  // However long the scripted request would take, the call answers at once.
  requests().script(at("slow.txt"), response(RequestResult::Success, "slow"), engine::ScriptedRequestBackend::kNever);
  EXPECT_EQ(AsyncFileInfoMain::ReadAllText("t.txt"), "here");
  EXPECT_EQ(AsyncFileInfoMain::ReadAllText("slow.txt"), "slow");
  EXPECT_EQ(AsyncFileInfoMain::ReadAllText("none.txt"), std::nullopt);
  // No frame ran during the three calls, so none of them was answered by way of the frame loop.
  EXPECT_EQ(player().loop().frame_count(), 0u);
  Lines expected;
  // Here the order is fixed, so the whole log is compared exactly: 3 + 3 + 1 = 7 lines for each
  // file found and 3 + 2 + 1 = 6 for the missing one, 20 in all.
  for (auto [path, found] : {std::pair<std::string, bool>{"t.txt", true}, {"slow.txt", true}, {"none.txt", false}}) {
    for (const std::string& line : {kText0, kText2, kText1}) expected.push_back(line);
    for (const std::string& line : text_read_lines(path, found)) expected.push_back(line);
    expected.push_back(kText1);
  }
  EXPECT_EQ(leveled_log(), expected);
}

TEST_F(AsyncFileInfoMainBlockingTest, FileExistsAnswersFromItsProbeAndReprobesTwoSecondsLater) {
  packaged().write("marker.txt", "1");
  for (bool main_thread : {true, false}) {
    for (bool found : {true, false}) {
      clear_log();
      const std::string path = found ? "marker.txt" : "none.txt";
      // Starts as the opposite of the right answer, so a call that left it unset would fail the
      // check.
      bool answer = !found;
      if (main_thread) {
        answer = AsyncFileInfoMain::FileExists(path);
      } else {
        run_off_main_thread([&] { answer = AsyncFileInfoMain::FileExists(path); });
      }
      EXPECT_EQ(answer, found) << path;
      // The re-probe has started: from here on its delay counts.
      player().workers().drain();
      // Taken after the drain, so that the time measured starts no earlier than the delay of the
      // re-probe.
      const double returned_at = player().loop().game_time();
      ASSERT_TRUE(run_until([&] { return logged(kExists3); }, 1000, 0.25)) << path;
      const double reprobed_after = player().loop().game_time() - returned_at;
      EXPECT_GE(reprobed_after, 2.0) << path;
      // The upper bound leaves three steps of 0.25 beyond the two seconds, since the delay and the
      // request's answer are noticed frame by frame.
      EXPECT_LE(reprobed_after, 2.75) << path;

      Lines expected{kExists0};
      const Lines probe = probe_lines(path, found);
      expected.insert(expected.end(), probe.begin(), probe.end());
      // Position of the first of the two lines that may change places: 1 + 4 = 5 for a file that
      // was found, 1 + 5 = 6 for a missing one.
      const std::size_t fourth = expected.size();
      expected.push_back(kExists4);
      expected.push_back(kExists1);
      expected.insert(expected.end(), probe.begin(), probe.end());
      expected.push_back(kExists3);
      EXPECT_TRUE(equal_but_for_one_swap(leveled_log(), expected, fourth))
          << (main_thread ? "main " : "thread ") << path << "\n" << ::testing::PrintToString(leveled_log());
    }
  }
}

TEST_F(AsyncFileInfoMainBlockingTest, FileExistsOnTheMainThreadAnswersWithinTheCall) {
  requests().script(at("slow.txt"), response(RequestResult::Success), 50);
  EXPECT_TRUE(AsyncFileInfoMain::FileExists("slow.txt"));
  EXPECT_EQ(player().loop().frame_count(), 0u);
  const Lines log = leveled_log();
  // Asserted before indexing, as reading past the end of a vector is undefined. Entry 4 is the
  // fourth probe line, after the opening line and the first three.
  ASSERT_GE(log.size(), 6u);
  EXPECT_EQ(log[4], "I Main的检测文件存不存在4" + at("slow.txt"));
  // The re-probe's request is not answered at once: it takes its 50 frames.
  player().workers().drain();
  // In steps of 0.25 the two-second delay takes 8 frames and the request 50 more, about 58
  // together: 40 are too few, and a further 100 are enough.
  EXPECT_FALSE(run_until([&] { return logged(kExists3); }, 40, 0.25));
  EXPECT_TRUE(run_until([&] { return logged(kExists3); }, 100, 0.25));
}

TEST_F(AsyncFileInfoMainBlockingTest, AwaitByTaskCompleteSourceHandsOverWhatTheFunctionDelivered) {
  packaged().write("t.txt", "the text");
  std::optional<std::string> text;
  std::optional<std::string> nothing = "unset";
  bool exists = false;
  // The three calls run one after another on a single thread, each blocking until its answer is
  // there, so their log lines cannot mix and no swap has to be allowed for.
  run_off_main_thread([&] {
    text = AsyncFileInfoMainTestAccess::AwaitByTaskCompleteSource<std::optional<std::string>>(
        AsyncFileInfoMain::ReadAllTextAsync, "t.txt");
    nothing = AsyncFileInfoMainTestAccess::AwaitByTaskCompleteSource<std::optional<std::string>>(
        AsyncFileInfoMain::ReadAllTextAsync, "none.txt");
    exists = AsyncFileInfoMainTestAccess::AwaitByTaskCompleteSource<bool>(AsyncFileInfoMain::FileExistsAsync, "t.txt");
  });
  EXPECT_EQ(text, "the text");
  EXPECT_EQ(nothing, std::nullopt);
  EXPECT_TRUE(exists);
  Lines expected{"I Main读取0--AwaitByTaskCompleteSource"};
  for (const std::string& line : text_read_lines("t.txt", true)) expected.push_back(line);
  expected.push_back("I Main读取1--AwaitByTaskCompleteSourcethe text");
  expected.push_back("I Main读取0--AwaitByTaskCompleteSource");
  for (const std::string& line : text_read_lines("none.txt", false)) expected.push_back(line);
  // An empty result adds nothing after the fixed text, whereas a text is appended as it is and a
  // bool as True.
  expected.push_back("I Main读取1--AwaitByTaskCompleteSource");
  expected.push_back("I Main读取0--AwaitByTaskCompleteSource");
  for (const std::string& line : probe_lines("t.txt", true)) expected.push_back(line);
  expected.push_back("I Main读取1--AwaitByTaskCompleteSourceTrue");
  EXPECT_EQ(leveled_log(), expected);
}

engine::Task<int> fail_after_a_frame(std::string path) {
  co_await AsyncFileInfoMain::Delay(1);
  // path is used after the wait, so it has to be a by-value parameter that lives in the coroutine
  // frame.
  throw engine::IoError("cannot reach " + path);
}

engine::Task<int> answer_after_a_frame(std::string path) {
  co_await AsyncFileInfoMain::Delay(1);
  // The length makes the result traceable in the log: "four" gives 4.
  co_return static_cast<int>(path.size());
}

TEST_F(AsyncFileInfoMainBlockingTest, AwaitByTaskCompleteSourceRaisesTheFunctionsFailure) {
  std::optional<std::string> failure;
  run_off_main_thread([&] {
    try {
      AsyncFileInfoMainTestAccess::AwaitByTaskCompleteSource<int>(fail_after_a_frame, "p");
    } catch (const engine::IoError& error) {
      failure = error.what();
    }
  });
  EXPECT_EQ(failure, "cannot reach p");
  // The second line, which would carry the result, is missing because the failure comes first.
  EXPECT_EQ(leveled_log(), Lines{"I Main读取0--AwaitByTaskCompleteSource"});
}

TEST_F(AsyncFileInfoMainBlockingTest, AwaitByTaskCompleteSourceRefusesToBlockTheMainThreadOnTheFrameLoop) {
  // Waiting here would never end: the function needs a frame, and the thread that runs the frames
  // would be the one blocked.
  EXPECT_THROW(AsyncFileInfoMainTestAccess::AwaitByTaskCompleteSource<int>(answer_after_a_frame, "four"),
               engine::NotSupportedError);
  // The function itself goes on with the frame loop; nobody waits for it.
  run_frames(2);
  EXPECT_EQ(leveled_log(),
            (Lines{"I Main读取0--AwaitByTaskCompleteSource", "I Main读取1--AwaitByTaskCompleteSource4"}));
}

class AsyncFileInfoMainCopyFileTest : public AsyncFileInfoMainBlockingTest {
 protected:
  // Keeps a missing file (nullopt) apart from an empty one (""), a difference the copy tests
  // depend on.
  std::optional<std::string> content(const std::string& path) const {
    if (!engine::fs::file_exists(path)) return std::nullopt;
    const engine::fs::Bytes bytes = engine::fs::read_all_bytes(path);
    return std::string(bytes.begin(), bytes.end());
  }
  // The platforms differ in how the source is read: Android logs the source path and then the
  // bytes, the others log one line numbered 3. The two closing lines are the same for both.
  Lines copied_lines(const std::string& source, const std::string& destination, bool android) const {
    Lines lines;
    if (android) {
      lines.push_back("I 安卓读取1：" + source);
      lines.push_back("I 安卓读取2：Byte[]");
    } else {
      lines.push_back("I 安卓读取3：Byte[]");
    }
    lines.push_back("I 安卓读取4：" + destination);
    lines.push_back("I 文件拷贝成功：" + source + "-到-" + destination);
    return lines;
  }
};

TEST_F(AsyncFileInfoMainCopyFileTest, CopiesThroughTheFileSystem) {
  struct Case {
    const char* name;
    std::optional<std::string> source;       // none: missing
    std::optional<std::string> destination;  // before the copy; none: missing
    std::string destination_path;
    bool del;
    std::optional<std::string> after;        // the destination after the copy
  };
  // The long old content shows that the destination is replaced as a whole: writing "new" over its
  // start would leave the old tail behind.
  const Case cases[] = {
      {"onto a longer file", "new", "a much longer old content", "out/a.bin", false, "new"},
      {"onto a longer file, deleting it first", "new", "a much longer old content", "out/b.bin", true, "new"},
      {"into a missing folder", "new", std::nullopt, "deep/er/c.bin", false, "new"},
      {"from a missing source", std::nullopt, "old", "out/d.bin", false, "old"},
      {"from a missing source with del", std::nullopt, "old", "out/e.bin", true, "old"},
      {"from an empty source", "", "old", "out/f.bin", false, ""},
  };
  for (const Case& c : cases) {
    clear_log();
    // The source mirrors the destination's path under src, so each case has files of its own and
    // none sees what an earlier one left.
    const std::string source = data_folder() + "/src/" + c.destination_path;
    const std::string destination = data_folder() + "/" + c.destination_path;
    if (c.source) data().write("src/" + c.destination_path, *c.source);
    if (c.destination) data().write(c.destination_path, *c.destination);
    if (c.source) {
      AsyncFileInfoMain::CopyFile(source, destination, c.del);
      EXPECT_EQ(leveled_log(), copied_lines(source, destination, false)) << c.name;
    } else {
      // The source is read before anything is logged or deleted, so even with del a missing source
      // leaves the old destination in place.
      EXPECT_THROW(AsyncFileInfoMain::CopyFile(source, destination, c.del), engine::IoError) << c.name;
      EXPECT_TRUE(leveled_log().empty()) << c.name;
    }
    EXPECT_EQ(content(destination), c.after) << c.name;
  }
}

// del shows only when a later step fails: here the write, past a file-size
// limit as on a full disk (the player ignores SIGXFSZ, so the write fails
// with EFBIG). With del the old destination is gone by then; without it stays.
TEST_F(AsyncFileInfoMainCopyFileTest, DelDeletesTheDestinationBeforeALaterStepFails) {
  // 35 bytes against a limit of 8, so the write must fail, while the 3 bytes of "old" fit.
  const std::string source = data().write("src.bin", "a new content longer than the limit");
  for (const bool del : {true, false}) {
    const std::string destination = data().write("out.bin", "old");
    // The limit applies to a whole process, hence the child: the test's own process keeps writing
    // freely. The outcome comes back as a string, so the exception is turned into its message
    // there.
    const std::string outcome = halvo::testing::run_in_child(halvo::testing::with_file_size_limit(8, [&] {
      try {
        AsyncFileInfoMain::CopyFile(source, destination, del);
      } catch (const engine::IoError& failure) {
        return std::string(failure.what());
      }
      return std::string("copied");
    }));
    EXPECT_EQ(outcome, "cannot write '" + destination + "': File too large") << "del " << del;
    // That "old" survives without del means the failed write did not go into the destination
    // itself.
    EXPECT_EQ(content(destination), del ? std::nullopt : std::optional<std::string>("old")) << "del " << del;
  }
}

TEST_F(AsyncFileInfoMainCopyFileTest, OnAndroidReadsTheSourceThroughTheRequest) {
  restart_player([](engine::PlayerSettings& settings) { settings.platform = engine::PlatformKind::Android; });
  struct Case {
    const char* name;
    engine::RequestResponse given;
    std::optional<std::string> after;  // none: the copy fails and leaves "old"
  };
  // Success with no body is still a copy and gives an empty file. The failures fail even when they
  // carry a body, such as "page" or "half", which must not reach the destination.
  const Case cases[] = {
      {"success", response(RequestResult::Success, "apk bytes"), "apk bytes"},
      {"success without bytes", response(RequestResult::Success), ""},
      {"connection error", response(RequestResult::ConnectionError, "", "refused"), std::nullopt},
      {"protocol error", response(RequestResult::ProtocolError, "page", "404"), std::nullopt},
      {"data-processing error", response(RequestResult::DataProcessingError, "half", "bad"), std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    clear_log();
    const std::string source = "jar:file:///base.apk!/assets/" + std::to_string(index);
    // index goes up here, after the source name has used it, so the next line subtracts 1 again.
    // In the first round the source ends in /0 and both file names are 0.bin.
    const std::string destination = data_folder() + "/copies/" + std::to_string(index++) + ".bin";
    data().write("copies/" + std::to_string(index - 1) + ".bin", "old");
    // A script that would take frames: the copy is answered on its own thread at once.
    requests().script(source, c.given, 30);
    if (c.after) {
      AsyncFileInfoMain::CopyFile(source, destination, true);
      EXPECT_EQ(leveled_log(), copied_lines(source, destination, true)) << c.name;
      EXPECT_EQ(content(destination), c.after) << c.name;
    } else {
      // del is true here too, and "old" still has to survive: the request is answered before the
      // destination is deleted.
      EXPECT_THROW(AsyncFileInfoMain::CopyFile(source, destination, true), engine::RequestError) << c.name;
      EXPECT_EQ(leveled_log(), Lines{"I 安卓读取1：" + source}) << c.name;
      EXPECT_EQ(content(destination), "old") << c.name;
    }
    // The source is a full address already, so the packaged prefix must not be put in front of it.
    EXPECT_EQ(requests().fetched().back(), source) << "the source path is used unchanged";
  }
  EXPECT_EQ(player().loop().frame_count(), 0u);
}

TEST_F(AsyncFileInfoMainCopyFileTest, OnAndroidCopiesFromAnyThreadWithTheFileBackendAndNoFrames) {
  restart_player([](engine::PlayerSettings& settings) {
    settings.platform = engine::PlatformKind::Android;
    settings.requests = nullptr;  // the player's own file backend
  });
  const std::string source = packaged().write("Code/m.bytes", "module");
  const std::string destination = data_folder() + "/Code/m.bytes";
  // The main thread sits in join() and runs no frames meanwhile, so a copy that needed one would
  // hang here.
  std::thread([&] { AsyncFileInfoMain::CopyFile(source, destination); }).join();
  EXPECT_EQ(content(destination), "module");
  EXPECT_EQ(leveled_log(), copied_lines(source, destination, true));
}

}  // namespace
