#include "AsyncFileInfoMain.h"

#include <gtest/gtest.h>

#include <any>

#include "engine/errors.h"
#include "engine/frame_loop.h"
#include "engine/player.h"
#include "scripted_requests.h"

namespace {

using engine::RequestResult;
using halvo::testing::response;
using Lines = std::vector<std::string>;

constexpr const char* kLateMark = "¼ÓÔØÊ±¼ä³¬Ê±Ã»ÓÐ£º";

engine::Task<std::optional<std::string>> read_bytes_as_text(std::string path) {
  std::optional<AsyncFileInfoMain::Bytes> bytes = co_await AsyncFileInfoMain::ReadAllBytesAsync(path);
  if (!bytes) co_return std::nullopt;
  co_return std::string(bytes->begin(), bytes->end());
}

// The two reads differ only in their informational lines and their result.
struct ReadKind {
  const char* name;
  engine::Task<std::optional<std::string>> (*read)(std::string path);
  const char* sent;
  const char* finished;
  const char* succeeded;
};

const ReadKind kReads[] = {
    {"bytes", read_bytes_as_text, "异步读取：", "异步读取完毕：", "异步读取成功："},
    {"text", AsyncFileInfoMain::ReadAllTextAsync, "Main的读取文本文件1", "Main的读取文本文件2", "Main的读取文本文件3"},
};

class AsyncFileInfoMainTest : public halvo::testing::ScriptedRequestTest {
 protected:
  std::string at(const std::string& path) const { return packaged_prefix() + path; }
  std::string info(const std::string& text) const { return "I " + text; }
  std::string error(const std::string& text) const { return "E " + text; }
  std::string missing_reason(const std::string& path) const {
    return "cannot open '" + at(path) + "': No such file or directory";
  }
};

TEST_F(AsyncFileInfoMainTest, ReadOfAnExistingFileGivesItsContentAtTheNextFrame) {
  packaged().write("Code/a.bytes", "abc");
  for (const ReadKind& kind : kReads) {
    clear_log();
    auto task = kind.read("Code/a.bytes");
    EXPECT_EQ(leveled_log(), Lines{info(kind.sent + at("Code/a.bytes"))}) << kind.name;
    EXPECT_EQ(requests().fetched().back(), at("Code/a.bytes")) << "sent within the call";
    EXPECT_FALSE(task.done());
    run_frames(1);
    ASSERT_TRUE(task.done()) << kind.name;
    EXPECT_EQ(task.result(), "abc");
    EXPECT_EQ(leveled_log(), (Lines{info(kind.sent + at("Code/a.bytes")), info(kind.finished + at("Code/a.bytes")),
                                    info(kind.succeeded + at("Code/a.bytes"))}))
        << kind.name;
  }
}

TEST_F(AsyncFileInfoMainTest, ReadOfAMissingFileGivesNothingWithTheReadErrorLineOnly) {
  for (const ReadKind& kind : kReads) {
    clear_log();
    auto task = kind.read("Code/none.bytes");
    ASSERT_TRUE(run_until([&] { return task.done(); }));
    EXPECT_EQ(task.result(), std::nullopt) << kind.name;
    EXPECT_EQ(leveled_log(), (Lines{info(kind.sent + at("Code/none.bytes")),
                                    error("Code/none.bytes=Read/ERROR/" + missing_reason("Code/none.bytes"))}))
        << kind.name;
  }
}

TEST_F(AsyncFileInfoMainTest, EmptyFileIsReadAsEmptyNotAsNothing) {
  packaged().write("empty.txt", "");
  auto text = AsyncFileInfoMain::ReadAllTextAsync("empty.txt");
  auto bytes = AsyncFileInfoMain::ReadAllBytesAsync("empty.txt");
  ASSERT_TRUE(run_until([&] { return text.done() && bytes.done(); }));
  EXPECT_EQ(text.result(), std::optional<std::string>(""));
  EXPECT_EQ(bytes.result(), std::optional<AsyncFileInfoMain::Bytes>(AsyncFileInfoMain::Bytes{}));
}

TEST_F(AsyncFileInfoMainTest, ReadIsJudgedByTheRequestAndByTheClockAfterItsWait) {
  // The read starts at 10 s, so its deadline is 15 s.
  struct Case {
    const char* name;
    engine::RequestResponse given;
    int frames;
    double dt;
    std::optional<std::string> result;
    Lines after_sent;  // with {p} for the relative path, {at} for the full one
  };
  const Case cases[] = {
      {"judged exactly at the deadline", response(RequestResult::Success, "x"), 1, 5.0, "x",
       {"I 异步读取完毕：{at}", "I 异步读取成功：{at}"}},
      {"in time after several frames", response(RequestResult::Success, "y"), 4, 1.25, "y",
       {"I 异步读取完毕：{at}", "I 异步读取成功：{at}"}},
      {"judged just after the deadline", response(RequestResult::Success, "x"), 1, 5.0078125, std::nullopt,
       {"I 异步读取完毕：{at}", "E {at}/ERROR/"}},
      {"late after several frames", response(RequestResult::Success, "x"), 3, 2.0, std::nullopt,
       {"I 异步读取完毕：{at}", "E {at}/ERROR/"}},
      {"connection error", response(RequestResult::ConnectionError, "", "refused"), 1, 0.5, std::nullopt,
       {"E {p}=Read/ERROR/refused"}},
      {"protocol error with a body", response(RequestResult::ProtocolError, "gone", "404"), 1, 0.5, std::nullopt,
       {"E {p}=Read/ERROR/404\ngone"}},
      {"data-processing error", response(RequestResult::DataProcessingError, "", "bad data"), 2, 0.5, std::nullopt,
       {"E {p}=Read/ERROR/bad data"}},
      {"late connection error", response(RequestResult::ConnectionError, "", "refused"), 1, 9.0, std::nullopt,
       {"E {p}=Read/ERROR/refused"}},
  };
  int index = 0;
  for (const Case& c : cases) {
    const std::string path = "Code/" + std::to_string(index++) + ".bytes";
    auto expand = [&](std::string line) {
      for (auto [mark, value] : {std::pair<std::string, std::string>{"{at}", at(path)}, {"{p}", path}}) {
        const auto found = line.find(mark);
        if (found != std::string::npos) line.replace(found, mark.size(), value);
      }
      return line;
    };
    requests().script(at(path), c.given, c.frames);
    clock().set(10.0);
    clear_log();
    auto task = read_bytes_as_text(path);
    run_frames(c.frames - 1, c.dt);
    EXPECT_FALSE(task.done()) << c.name;
    run_frames(1, c.dt);
    ASSERT_TRUE(task.done()) << c.name;
    EXPECT_EQ(task.result(), c.result) << c.name;
    Lines expected{info("异步读取：" + at(path))};
    for (const std::string& line : c.after_sent) expected.push_back(expand(line));
    EXPECT_EQ(leveled_log(), expected) << c.name;
  }
}

TEST_F(AsyncFileInfoMainTest, TextReadDecodesTheResponseCharsetAndReportsOneItCannot) {
  requests().script(at("latin.txt"), response(RequestResult::Success, "\xA3\xBA", std::nullopt, "ISO-8859-1"));
  requests().script(at("odd.txt"), response(RequestResult::Success, "x", std::nullopt, "no-such-charset"));
  auto latin = AsyncFileInfoMain::ReadAllTextAsync("latin.txt");
  auto odd = AsyncFileInfoMain::ReadAllTextAsync("odd.txt");
  run_frames(1);
  EXPECT_EQ(latin.result(), "£º");
  EXPECT_EQ(odd.result(), std::nullopt);
  const Lines log = leveled_log();
  EXPECT_EQ(log.back(), error("odd.txt=Read/ERROR/unknown character set 'no-such-charset'"));
  EXPECT_EQ(log[log.size() - 2], info("Main的读取文本文件2" + at("odd.txt")));
}

TEST_F(AsyncFileInfoMainTest, FileExistsAsyncAnswersWhenItsRequestHasFinishedWithoutADeadline) {
  packaged().write("marker.txt", "1");
  struct Case {
    const char* name;
    std::string path;
    std::optional<engine::RequestResponse> given;  // none: the file system answers
    int frames;
    double dt;
    bool answer;
    std::optional<std::string> error_text;  // after "£º" in line 5
  };
  const Case cases[] = {
      {"existing file", "marker.txt", std::nullopt, 1, 0.5, true, std::nullopt},
      {"missing file", "none.txt", std::nullopt, 1, 0.5, false, missing_reason("none.txt")},
      {"long after five seconds", "slow.txt", response(RequestResult::Success), 3, 4.0, true, std::nullopt},
      {"protocol error", "p.txt", response(RequestResult::ProtocolError, "body", "404"), 2, 0.5, false, "404"},
      {"error result without an error text", "quiet.txt", response(RequestResult::ConnectionError), 1, 0.5, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.given) requests().script(at(c.path), *c.given, c.frames);
    clear_log();
    auto task = AsyncFileInfoMain::FileExistsAsync(c.path);
    const Lines sent{info("Main的检测文件存不存在1" + at(c.path)), info("Main的检测文件存不存在2" + at(c.path))};
    EXPECT_EQ(leveled_log(), sent) << c.name;
    run_frames(c.frames - 1, c.dt);
    EXPECT_FALSE(task.done()) << c.name;
    run_frames(1, c.dt);
    ASSERT_TRUE(task.done()) << c.name;
    EXPECT_EQ(task.result(), c.answer) << c.name;
    Lines expected = sent;
    expected.push_back(info("Main的检测文件存不存在3" + at(c.path)));
    expected.push_back(info("Main的检测文件存不存在4" + at(c.path)));
    if (c.error_text) expected.push_back(error("Main的检测文件存不存在5" + at(c.path) + "£º" + *c.error_text));
    EXPECT_EQ(leveled_log(), expected) << c.name;
  }
}

TEST_F(AsyncFileInfoMainTest, FileExistsIEReportsIntoItsRecordOneSecondAfterItsDecision) {
  struct Case {
    const char* name;
    engine::RequestResponse given;
    int frames;                 // of the request
    std::vector<double> dts;    // one per frame run
    int over_after;             // frames run when isOver turns true
    bool found;
    std::optional<std::string> last_line;  // after "访问超时1：" + path + "£º"
  };
  const int never = engine::ScriptedRequestBackend::kNever;
  const Case cases[] = {
      // Decided in frame 2 at 0.5 s of game time: over at 1.5 s.
      {"found", response(RequestResult::Success, "1"), 2, std::vector<double>(6, 0.25), 6, true, std::nullopt},
      {"failed in time", response(RequestResult::ConnectionError, "", "refused"), 1, std::vector<double>(5, 0.25), 5,
       false, std::string("refused") + kLateMark + "False"},
      // The one-second wait carries the clock past the deadline: the flag is read after it.
      {"failed, read late", response(RequestResult::ConnectionError, "", "refused"), 1, {4.5, 0.5, 0.5}, 3, false,
       std::string("refused") + kLateMark + "True"},
      // 5 s is still in time; the probe gives up at 6 s.
      {"never finishes", response(RequestResult::Success), never, std::vector<double>(7, 1.0), 7, false,
       std::string(kLateMark) + "True"},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(c.name) + ".txt";
    requests().script(at(path), c.given, c.frames);
    restart_player();  // a fresh clock and game time; the scripts stay
    auto record = std::make_shared<FileOperateMain>();
    record->path = path;
    player().loop().start_routine(AsyncFileInfoMain::FileExistsIE(record));
    const Lines started{info("异步读取：" + at(path)), info("异步读取：" + at(path))};
    EXPECT_EQ(leveled_log(), started) << c.name;
    for (std::size_t frame = 1; frame <= c.dts.size(); ++frame) {
      run_frames(1, c.dts[frame - 1]);
      EXPECT_EQ(record->isOver, static_cast<int>(frame) >= c.over_after) << c.name << " frame " << frame;
      if (!record->isOver) {
        EXPECT_FALSE(record->returnValue.has_value()) << c.name;
      }
    }
    ASSERT_TRUE(record->isOver) << c.name;
    EXPECT_EQ(std::any_cast<bool>(record->returnValue), c.found) << c.name;
    Lines expected = started;
    if (c.found) expected.push_back(info("文件存不存在1：" + at(path)));
    if (c.last_line) expected.push_back(info("访问超时1：" + at(path) + "£º" + *c.last_line));
    EXPECT_EQ(leveled_log(), expected) << c.name;
    EXPECT_EQ(player().loop().running_routines(), 0u) << c.name;
  }
}

TEST_F(AsyncFileInfoMainTest, FileExistsIEDecidesInItsFirstStepWhenTheLoaderHasFinished) {
  requests().script(at("now.txt"), response(RequestResult::Success), 0);
  auto record = std::make_shared<FileOperateMain>();
  record->path = "now.txt";
  engine::Routine routine = AsyncFileInfoMain::FileExistsIE(record);
  EXPECT_TRUE(log_texts().empty()) << "nothing happens before the first advance";
  ASSERT_TRUE(routine.move_next());
  EXPECT_EQ(leveled_log(), (Lines{info("异步读取：" + at("now.txt")), info("异步读取：" + at("now.txt")),
                                  info("文件存不存在1：" + at("now.txt"))}));
  auto* wait = dynamic_cast<const engine::WaitForSeconds*>(routine.current().get());
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(wait->seconds(), 1.0f);
  EXPECT_THROW(routine.reset(), engine::NotSupportedError);
  routine.dispose();
  EXPECT_FALSE(record->isOver) << "disposing does not end the routine";
  EXPECT_FALSE(routine.move_next()) << "stepped by hand, the routine goes on past its wait";
  EXPECT_TRUE(record->isOver);
  EXPECT_TRUE(std::any_cast<bool>(record->returnValue));

  engine::Routine without_record = AsyncFileInfoMain::FileExistsIE(nullptr);
  EXPECT_THROW(without_record.move_next(), engine::NullReferenceError);
}

TEST_F(AsyncFileInfoMainTest, DelayCountsGameMillisecondsAndNeverEndsInItsOwnFrame) {
  struct Case {
    int ms;
    float time_scale;
    double dt;
    int frames_to_end;  // 0: does not end within 50 frames
  };
  const Case cases[] = {{0, 1.0f, 0.25, 1}, {1, 1.0f, 0.25, 1}, {2000, 1.0f, 0.25, 8},
                        {2000, 2.0f, 0.25, 4}, {1, 0.0f, 0.25, 0}};
  for (const Case& c : cases) {
    player().loop().set_time_scale(c.time_scale);
    auto task = AsyncFileInfoMain::Delay(c.ms);
    EXPECT_FALSE(task.done()) << c.ms;
    int frames = 0;
    while (!task.done() && frames < 50) {
      run_frames(1, c.dt);
      ++frames;
    }
    EXPECT_EQ(task.done() ? frames : 0, c.frames_to_end) << c.ms << " ms at scale " << c.time_scale;
  }
  auto negative = AsyncFileInfoMain::Delay(-1);
  ASSERT_TRUE(negative.done());
  EXPECT_THROW(negative.result(), engine::ArgumentOutOfRangeError);
}

TEST_F(AsyncFileInfoMainTest, WaitUntilTestsItsPredicateFromTheNextUpdateOn) {
  int calls = 0;
  auto holds = AsyncFileInfoMain::WaitUntil([&] { return ++calls > 0; });
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(holds.done());
  run_frames(1);
  EXPECT_TRUE(holds.done());
  EXPECT_EQ(calls, 1);

  auto raises = AsyncFileInfoMain::WaitUntil([]() -> bool { throw engine::FormatError("bad predicate"); });
  run_frames(1);
  ASSERT_TRUE(raises.done());
  EXPECT_THROW(raises.result(), engine::FormatError);
}

}  // namespace
