// The start-up and the dialog loop of the real binary: which dialogs it opens, with what, and
// when it ends.

#include "e2e_support.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

using namespace logline;

// ToolTest supplies the scratch folder `dir` used throughout, and its SetUp fails a test when
// there is no X display to run the tool on.
class DialogCycle : public ToolTest {
protected:
    // A small loadable image in the scratch folder.
    std::string MakePng(const std::string& name, int width = 3, int height = 2)
    {
        const std::string path = dir / name;
        WriteFile(path, EncodePng(TestImage(width, height)));
        return path;
    }
};

// Raw log lines of the second to fourth start-up calls when they succeed. The first call,
// al_install_system, is left out because its line also carries the Allegro version number, so it
// is checked by field instead.
const Lines kStartupPassed = {
    "al_install_keyboard\tanswer=true",
    "al_install_mouse\tanswer=true",
    "al_init_image_addon\tanswer=true",
};

// ---- start-up --------------------------------------------------------------------------

struct StartupFailure {
    const char* name;
    const char* fail;  // the call that answers false
    const char* step;  // the text of the box
    int steps_run;     // start-up calls made, the failing one included
};

class StartupFails : public DialogCycle,
                     public ::testing::WithParamInterface<StartupFailure> {};

// The tool must stop at the first step that fails: the steps before it answer true, the failing
// one false, then comes a single error box and nothing else.
TEST_P(StartupFails, ShowsItsBoxAndEndsWithStatusOne)
{
    const StartupFailure& row = GetParam();
    // These two answers are enough for a whole conversion. A tool that carried on after the failed
    // step would write out.bmp and be caught by the last check.
    const RunResult run = RunTool(dir, {.answers = {Ok({MakePng("in.png")}), Ok({dir / "out.bmp"})},
                                        .fail = row.fail});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const char* steps[] = {"al_install_system", "al_install_keyboard", "al_install_mouse",
                           "al_init_image_addon"};
    // The extra line is the message box: in the mouse row three start-up calls are logged, so the
    // log must hold four lines. This has to be an ASSERT, because the loop indexes the log and
    // back() needs an entry.
    ASSERT_EQ(run.log.size(), static_cast<std::size_t>(row.steps_run) + 1) << run.out;
    for (int i = 0; i < row.steps_run; ++i) {
        const LogEntry& entry = run.log[static_cast<std::size_t>(i)];
        EXPECT_EQ(entry.call, steps[i]);
        // The last step made is the one that fails. In the keyboard row i = 0 expects true and i =
        // 1 expects false.
        EXPECT_EQ(entry.Str("answer"), i + 1 == row.steps_run ? "false" : "true") << entry.raw;
    }
    EXPECT_EQ(run.log.back().raw, StartupBox(row.step));
    EXPECT_FALSE(Exists(dir / "out.bmp"));
}

// The box text can differ from the logged name: al_init() is Allegro's macro around
// al_install_system, so the first row makes one name fail and expects the other in the box.
const StartupFailure kStartupFailures[] = {
    {"system", "al_install_system", "al_init()", 1},
    {"keyboard", "al_install_keyboard", "al_install_keyboard()", 2},
    {"mouse", "al_install_mouse", "al_install_mouse()", 3},
    {"image_addon", "al_init_image_addon", "al_init_image_addon()", 4},
};

INSTANTIATE_TEST_SUITE_P(Table, StartupFails, ::testing::ValuesIn(kStartupFailures),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cancelling the first dialog --------------------------------------------------------

struct FirstCancel {
    const char* name;
    Lines args;
    std::vector<Answer> answers;
};

class CancelFirstDialog : public DialogCycle,
                          public ::testing::WithParamInterface<FirstCancel> {};

TEST_P(CancelFirstDialog, EndsAtOnceWithStatusZero)
{
    const RunResult run = RunTool(dir, {.answers = GetParam().answers, .args = GetParam().args});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // Guards the fixed indices below; entries 0 to 3 are the four start-up calls in their required
    // order.
    ASSERT_GE(run.log.size(), 4u);
    EXPECT_EQ(run.log[0].call, "al_install_system");
    EXPECT_EQ(run.log[0].Str("answer"), "true");
    EXPECT_EQ(Lines({run.log[1].raw, run.log[2].raw, run.log[3].raw}), kStartupPassed);
    // DialogLines keeps every native dialog call, so equality also proves that no save dialog and
    // no message box appeared.
    EXPECT_EQ(run.DialogLines(), (Lines{CreateOpen(1), Show(1, false, 0), Destroy(1)}));

    // The same facts field by field, as the dialog sees them.
    ASSERT_GE(run.log.size(), 5u);
    const LogEntry& create = run.log[4];
    EXPECT_EQ(create.call, "al_create_native_file_dialog");
    EXPECT_EQ(create.Str("title"), "Drossimark: Select Image File");
    EXPECT_EQ(create.Str("patterns"), "*.*");
    EXPECT_EQ(create.Str("mode"), "1");  // ALLEGRO_FILECHOOSER_FILE_MUST_EXIST
    // IsNull holds only when the field is present and null, so a missing field fails here as well.
    EXPECT_TRUE(create.IsNull("initial_path"));
    ASSERT_GE(run.log.size(), 6u);
    EXPECT_EQ(run.log[5].call, "al_show_native_file_dialog");
    EXPECT_TRUE(run.log[5].IsNull("display"));
}

// The rows with arguments expect exactly the same run as those without, so options and file names
// on the command line must change nothing.
const FirstCancel kFirstCancels[] = {
    {"cancel_no_arguments", {}, {Cancel()}},
    {"cancel_with_arguments", {"--help", "picture.png", "out.bmp"}, {Cancel()}},
    {"answers_run_out_no_arguments", {}, {}},
    {"answers_run_out_with_arguments", {"-v"}, {}},
};

INSTANTIATE_TEST_SUITE_P(Table, CancelFirstDialog, ::testing::ValuesIn(kFirstCancels),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the count rules and the save dialog --------------------------------------------------

TEST_F(DialogCycle, CancelledSaveDialogEndsWithoutConversion)
{
    const std::string in = MakePng("in.png");
    // The third and fourth answers are bait: if the tool offered another cycle after the cancelled
    // save dialog, they would be consumed, add dialog lines and create x.bmp.
    const RunResult run = RunTool(dir, {.answers = {Ok({in}), Cancel(), Ok({in}), Ok({dir / "x.bmp"})}});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The save dialog is destroyed before the open dialog.
    EXPECT_EQ(run.DialogLines(),
              (Lines{CreateOpen(1), Show(1, true, 1), Count(1, 1), CreateSave(2),
                     Show(2, false, 0), Destroy(2), Destroy(1)}));
    EXPECT_FALSE(Exists(dir / "x.bmp"));
}

TEST_F(DialogCycle, OpenDialogConfirmedWithNoPathEndsBeforeTheSaveDialog)
{
    // The first answer is a confirmed dialog with an empty selection, which is not a cancel: the
    // tool has to ask for the count to find out. The second answer would serve a save dialog,
    // which must not be opened.
    const RunResult run = RunTool(dir, {.answers = {Ok({}), Ok({dir / "x.bmp"})}});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.DialogLines(), (Lines{CreateOpen(1), Show(1, true, 0), Count(1, 0), Destroy(1)}));
}

struct SaveCount {
    const char* name;
    // How many paths the confirmed save dialog returns.
    int paths;
};

class SaveDialogCount : public DialogCycle, public ::testing::WithParamInterface<SaveCount> {};

TEST_P(SaveDialogCount, OtherThanOnePathEndsWithoutConversion)
{
    const std::string in = MakePng("in.png");
    Lines outputs;
    for (int i = 0; i < GetParam().paths; ++i)
        outputs.push_back(dir / ("out" + std::to_string(i) + ".bmp"));
    // The last two answers would feed a second cycle, so a tool that kept looping would leave
    // x.bmp behind.
    const RunResult run = RunTool(dir, {.answers = {Ok({in}), Ok(outputs), Ok({in}), Ok({dir / "x.bmp"})}});

    const int n = GetParam().paths;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // The count is asked for but no path is fetched from either dialog, so the decision must rest
    // on the count alone.
    EXPECT_EQ(run.DialogLines(),
              (Lines{CreateOpen(1), Show(1, true, 1), Count(1, 1), CreateSave(2), Show(2, true, n),
                     Count(2, n), Destroy(2), Destroy(1)}));
    for (const std::string& out : outputs)
        EXPECT_FALSE(Exists(out)) << out;
    EXPECT_FALSE(Exists(dir / "x.bmp"));
}

// One path is absent because it is the count that leads to a conversion.
const SaveCount kSaveCounts[] = {{"no_path", 0}, {"two_paths", 2}, {"three_paths", 3}};

INSTANTIATE_TEST_SUITE_P(Table, SaveDialogCount, ::testing::ValuesIn(kSaveCounts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogCycle, DialogThatCannotBeCreatedCountsAsCancel)
{
    // The answers stay unused, since a dialog that was never created is never shown. The failed
    // creation takes no number either, which is why both expected lines say dialog 0.
    const RunResult run = RunTool(dir, {.answers = {Ok({MakePng("in.png")}), Ok({dir / "out.bmp"})},
                                        .fail = "al_create_native_file_dialog"});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");
    // Never shown; its owner still hands the null dialog to the destroy function, which ignores it.
    EXPECT_EQ(run.DialogLines(),
              (Lines{CreateFailed("Drossimark: Select Image File", "*.*", 1), Destroy(0)}));
    EXPECT_FALSE(Exists(dir / "out.bmp"));
}

// ---- several inputs and several cycles ------------------------------------------------------

TEST_F(DialogCycle, SeveralPathsFromOneOpenDialogAreConvertedInOrderToTheOneOutput)
{
    // The sizes make the results tell the conversions apart: 5x3 gives a file of 1102 bytes, 2x2
    // and 7x1 give 1086 each, and the "Reading from" lines separate those two.
    const Image first = TestImage(5, 3, 11), second = TestImage(2, 2, 12),
                       third = TestImage(7, 1, 13);
    const std::string a = dir / "a.png", b = dir / "b.bmp", c = dir / "c.tga", out = dir / "out.bmp";
    WriteFile(a, EncodePng(first));
    WriteFile(b, EncodeBmp24(second));
    WriteFile(c, EncodeTga(third, true));

    const RunResult run = RunTool(dir, {.answers = {Ok({a, b, c}), Ok({out})}});

    EXPECT_EQ(run.status, 0);
    Lines expected = ConversionLines(a, out, 5, 3);
    for (const Lines& more : {ConversionLines(b, out, 2, 2), ConversionLines(c, out, 7, 1)})
        expected.insert(expected.end(), more.begin(), more.end());
    EXPECT_EQ(run.OutLines(), expected);
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines({{{a, b, c}, out, {}}}));
    // The first result is 16 bytes longer than the last, so leftovers from an earlier conversion
    // would show up as a length difference.
    EXPECT_TRUE(SameBytes(ReadFile(out), ExpectedBmp(third)));  // the last conversion is what remains
}

TEST_F(DialogCycle, UnloadableInputAmongSeveralDoesNotStopTheOthers)
{
    const Image first = TestImage(3, 3, 21), third = TestImage(6, 2, 23);
    const std::string a = dir / "a.png", bad = dir / "bad.png", c = dir / "c.bmp";
    const std::string out = dir / "out.bmp";
    WriteFile(a, EncodePng(first));
    WriteFile(bad, std::string("not an image\n"));
    WriteFile(c, EncodeBmp24(third));

    const RunResult run = RunTool(dir, {.answers = {Ok({a, bad, c}), Ok({out})}});

    EXPECT_EQ(run.status, 0);
    Lines expected = ConversionLines(a, out, 3, 3);
    // A file that cannot be loaded prints its reading line and nothing more; the writing and
    // position lines are missing because no conversion follows.
    expected.push_back("Reading from " + bad);
    for (const std::string& line : ConversionLines(c, out, 6, 2))
        expected.push_back(line);
    EXPECT_EQ(run.OutLines(), expected);
    // Boxes are matched to inputs by position and an empty string means no box, so only the second
    // input is followed by the load failure box.
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines({{{a, bad, c}, out, {"", LoadFailureBox(), ""}}}));
    EXPECT_TRUE(SameBytes(ReadFile(out), ExpectedBmp(third)));
}

TEST_F(DialogCycle, LoopOffersTheDialogsAgainUntilCancelled)
{
    std::vector<Cycle> cycles;
    std::vector<Answer> answers;
    Lines expected_out;
    std::vector<Image> images;
    for (int i = 0; i < 3; ++i) {
        // Widths 2, 3 and 4 make each cycle's picture different, so an output holding another
        // cycle's image would be noticed.
        images.push_back(TestImage(2 + i, 3, 30 + static_cast<std::uint32_t>(i)));
        const std::string in = dir / ("in" + std::to_string(i) + ".bmp");
        const std::string out = dir / ("out" + std::to_string(i) + ".bmp");
        WriteFile(in, EncodeBmp24(images.back()));
        cycles.push_back({{in}, out, {}});
        // Two answers are used per cycle, so the script has six lines. The seventh show runs past
        // its end and counts as the cancel that ends the loop.
        answers.insert(answers.end(), {Ok({in}), Ok({out})});
        for (const std::string& line : ConversionLines(in, out, 2 + i, 3))
            expected_out.push_back(line);
    }

    const RunResult run = RunTool(dir, {.answers = answers});

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.OutLines(), expected_out);
    // Three cycles use dialogs 1 to 6, and the expected list closes with dialog 7 being cancelled.
    EXPECT_EQ(run.DialogLines(), ExpectedDialogLines(cycles));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(SameBytes(ReadFile(cycles[static_cast<std::size_t>(i)].output),
                              ExpectedBmp(images[static_cast<std::size_t>(i)])))
            << "cycle " << i;
}

}  // namespace
}  // namespace e2e
