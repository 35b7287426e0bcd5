// The launcher's pure logic: settings rules, the command-line cutter and stage choice, the
// names and command lines the stages build, and the texts of the extraction run. Runs natively
// and under Wine, so the stub's own compiler is checked too (the percentage's rounding).
#include "archive/zip_read.h"
#include "launcher/command_line.h"
#include "launcher/names.h"
#include "launcher/progress.h"
#include "launcher/settings.h"
#include "launcher/switches.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

// The length is passed explicitly, so a Text whose Length disagrees with its terminating zero
// fails the comparison instead of passing by chance.
std::string Str(const Text& text) { return std::string(text.c_str(), text.Length()); }

// The text must not be longer than the width: the subtraction is unsigned and would wrap to a huge
// count.
std::string Padded(const std::string& text, size_t width) {
  return text + std::string(width - text.size(), ' ');
}

// Only the two ends are cut; the blanks between "a" and "b" stay. A text of blanks alone becomes
// empty.
TEST(LauncherSettings, TrimmingRemovesEveryCodeUpTo32) {
  EXPECT_EQ(Str(Trimmed(Text("  \t\x01 a b \r\n\x1f"))), "a b");
  EXPECT_EQ(Str(Trimmed(Text("\t\t\t"))), "");
  EXPECT_EQ(Str(Trimmed(Text(""))), "");
  // Bytes above 127 are characters of the code page, not blanks.
  EXPECT_EQ(Str(Trimmed(Text(" \xe9 "))), "\xe9");
}

TEST(LauncherSettings, UpperCasingTouchesOnlyAsciiLetters) {
  // "{" directly follows "z" in ASCII and guards the upper end of the range. 0xE9 stays, although
  // a conversion by code page could make it 0xC9.
  EXPECT_EQ(Str(UpperCased(Text("remove-\xe9z{}"))), "REMOVE-\xe9Z{}");
}

// An asterisk anywhere in the field means no questions. ProgramToRun takes out the first one and
// trims what is left, so "a*b*c" gives "ab*c". The last row fills all 128 characters, with the
// asterisk first and the program's name last.
TEST(LauncherSettings, RunSettingYieldsNoQuestionsAndProgram) {
  struct Row {
    std::string field;
    bool noQuestions;
    std::string program;
  } rows[] = {
      {Padded("SETUP.EXE", 128), false, "SETUP.EXE"},
      {Padded("SETUP.EXE*", 128), true, "SETUP.EXE"},
      {Padded("  *", 128), true, ""},
      {Padded("a*b*c", 128), true, "ab*c"},
      {std::string(128, ' '), false, ""},
      {"*" + std::string(126, ' ') + "x", true, "x"},
  };
  for (const Row& row : rows) {
    Text field(row.field.c_str());
    EXPECT_EQ(NoQuestions(field), row.noQuestions) << row.field;
    EXPECT_EQ(Str(ProgramToRun(field)), row.program) << row.field;
  }
}

// The asterisk goes before the split at the bar: "SETUP.EXE|/q *x*" becomes "SETUP.EXE|/q x*", and
// the arguments are then "/q x*". Both parts are trimmed on their own, so blanks around the bar do
// not reach the file name or the arguments.
TEST(LauncherSettings, RunSettingCarriesArgumentsBehindABar) {
  struct Row {
    std::string field;
    bool noQuestions;
    std::string program, arguments;
  } rows[] = {
      {Padded("SETUP.EXE", 128), false, "SETUP.EXE", ""},
      {Padded("setup.exe|/quiet /norestart", 128), false, "setup.exe", "/quiet /norestart"},
      {Padded(" bin\\setup.exe  |  /S  ", 128), false, "bin\\setup.exe", "/S"},
      // The "*" keeps its meaning anywhere, and only the first one goes.
      {Padded("SETUP.EXE*|/q", 128), true, "SETUP.EXE", "/q"},
      {Padded("SETUP.EXE|/q *x*", 128), true, "SETUP.EXE", "/q x*"},
      // Only the first bar splits; nothing to start before it.
      {Padded("a.exe|b|c", 128), false, "a.exe", "b|c"},
      {Padded("|/q", 128), false, "", "/q"},
      {Padded("SETUP.EXE|", 128), false, "SETUP.EXE", ""},
  };
  for (const Row& row : rows) {
    Text field(row.field.c_str());
    // ProgramToRun comes before NoQuestions here, so it must return a new text and leave the field
    // alone; otherwise the asterisk would be gone when NoQuestions looks for it.
    Text programText = ProgramToRun(field);
    EXPECT_EQ(NoQuestions(field), row.noQuestions) << row.field;
    EXPECT_EQ(Str(ProgramPart(programText)), row.program) << row.field;
    EXPECT_EQ(Str(ArgumentsPart(programText)), row.arguments) << row.field;
  }
}

// The placeholder counts only at the start of the trimmed field, in any case of letters; behind
// "D:\\" it is ordinary text. A backslash is put in only if more text follows without one:
// "<windir>temp" becomes "C:\\WINDOWS\\temp", while "<WINDIR>" alone gets none at its end.
TEST(LauncherSettings, TargetExpansion) {
  struct Row {
    std::string field;
    std::string folder;
  } rows[] = {
      {"<WINDIR>\\TEMP\\APP\\", "C:\\WINDOWS\\TEMP\\APP\\"},
      {"<windir>temp\\app\\", "C:\\WINDOWS\\temp\\app\\"},
      {"<WINDIR>", "C:\\WINDOWS"},
      {"  <WinDir>\\X  ", "C:\\WINDOWS\\X"},
      {"D:\\APPS\\TOOL\\", "D:\\APPS\\TOOL\\"},
      {"D:\\<WINDIR>\\", "D:\\<WINDIR>\\"},
      {std::string(128, ' '), ""},
      {std::string(128, '\t'), ""},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Str(ExpandTargetSetting(Text(row.field.c_str()), Text("C:\\WINDOWS"))), row.folder)
        << row.field;
}

TEST(LauncherSettings, StubLength) {
  // The field holds the length plus one, so 077825 stands for 77824 bytes.
  EXPECT_EQ(StubLengthOf(Text("077825")), 77824u);
  EXPECT_EQ(StubLengthOf(Text("100001")), 100000u);
  EXPECT_EQ(StubLengthOf(Text("07782x")), 0u);
  // Zero must not be decremented, as the unsigned result would wrap to 4294967295. It gives 0, the
  // same answer as a field with a character that is no digit.
  EXPECT_EQ(StubLengthOf(Text("000000")), 0u);
}

// The copy stage cuts only behind a whole stub and within the package.
TEST(LauncherSettings, StubLengthMustFitThePackage) {
  // Three conditions meet here. The field must be exactly six digits, so " 77825" and "77825"
  // fail. The length must be at least 77824: "077825" passes and "077824", which means 77823, does
  // not. And it may equal the package size but not exceed it, which is why 77823 bytes are too few
  // for "077825".
  struct Row {
    const char* text;
    uint32_t packageSize;
    bool fits;
  } rows[] = {{"077825", 100000, true},  {"077825", 77824, true},  {"077826", 100000, true},
              {"000001", 100000, false}, {"077824", 100000, false}, {"077825", 77823, false},
              {"999999", 100000, false}, {"07782x", 100000, false}, {" 77825", 100000, false},
              {"77825", 100000, false}};
  for (const Row& row : rows)
    EXPECT_EQ(StubLengthFits(Text(row.text), row.packageSize), row.fits)
        << row.text << " " << row.packageSize;
}

// Number 0 would be the program itself, so 1 is the first word behind it. Quotes may open and
// close inside a word and are dropped: ab"c d"e is the one word "abc de". A pair of quotes with
// nothing in it makes no word and is not counted. A number past the end gives an empty text, so
// callers cannot tell a missing word from an empty one. A backslash before a quote is an ordinary
// character here.
TEST(LauncherCommandLine, ArgumentsByNumber) {
  struct Row {
    std::string line;
    uint32_t n;
    std::string argument;
  } rows[] = {
      {"\"C:\\a b\\brodal.exe\" 123 \"my setup.exe\"", 1, "123"},
      {"\"C:\\a b\\brodal.exe\" 123 \"my setup.exe\"", 2, "my setup.exe"},
      {"\"C:\\a b\\brodal.exe\" 123 \"my setup.exe\"", 3, ""},
      {"prog ab\"c d\"e", 1, "abc de"},
      {"prog \"\" x", 1, "x"},
      {"prog \"\"\"\" \t\"\" x y", 2, "y"},
      {"prog\t\r\n\x01next", 1, "next"},
      {"prog \"unclosed  section", 1, "unclosed  section"},
      {"prog", 1, ""},
      {"", 1, ""},
      {"prog a\"\"b", 1, "ab"},
      // The forms the stub builds itself end a quoted folder with its backslash.
      {"\"C:\\WINDOWS\\brodal_r.exe\" REMOVE \"C:\\WINDOWS\\TEMP\\a b\\\"", 2,
       "C:\\WINDOWS\\TEMP\\a b\\"},
      {"p 123 RD \"C:\\X\\\" y", 3, "C:\\X\\"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Str(ArgumentOf(row.line.c_str(), row.n)), row.argument) << row.line << " #" << row.n;
}

TEST(LauncherCommandLine, WordStopsAt4096Characters) {
  std::string longWord(5000, 'x');
  std::string line = "prog " + longWord + " next";
  // The cut does not lose the rest of an unquoted word: 5000 - 4096 = 904 characters are left, and
  // they shift the number of each later word by one.
  EXPECT_EQ(Str(ArgumentOf(line.c_str(), 1)), std::string(4096, 'x'));
  // Unquoted, the rest of the word becomes the next one.
  EXPECT_EQ(Str(ArgumentOf(line.c_str(), 2)), std::string(904, 'x'));
  // Quoted, the rest of the section is passed over.
  line = "prog \"" + std::string(4000, 'a') + " " + std::string(200, 'b') + "\" next";
  // 4000 letters, one blank and 95 more letters make 4096; the other 105 are dropped together with
  // the closing quote, so "next" keeps number 2.
  EXPECT_EQ(Str(ArgumentOf(line.c_str(), 1)), std::string(4000, 'a') + " " + std::string(95, 'b'));
  EXPECT_EQ(Str(ArgumentOf(line.c_str(), 2)), "next");
}

// REMOVE is accepted in any case of letters, but RD only in capitals: "rd" is taken for a package
// name and leads to the ordinary extraction. 123 is compared as text, so "0123" does not count,
// while quotes around it do no harm because ArgumentOf has already dropped them. Any other first
// word, or none, means the copy stage.
TEST(LauncherCommandLine, StageSelection) {
  struct Row {
    std::string line;
    Stage stage;
  } rows[] = {
      {"p REMOVE C:\\x", Stage::Remove},
      {"p remove", Stage::Remove},
      {"p Remove", Stage::Remove},
      {"p 123 setup1.exe", Stage::Extract},
      {"p \"123\" setup1.exe", Stage::Extract},
      {"p 123", Stage::Extract},
      {"p 123 RD C:\\X\\", Stage::ExtractOnly},
      {"p 123 rd C:\\X\\", Stage::Extract},
      {"p 0123", Stage::Copy},
      {"p", Stage::Copy},
      {"p RD 123", Stage::Copy},
  };
  for (const Row& row : rows) {
    const char* line = row.line.c_str();
    EXPECT_EQ(SelectStage(ArgumentOf(line, 1), ArgumentOf(line, 2)), row.stage) << row.line;
  }
}

// Reading goes on after a wrong word, so "/Q /S /Z" still sets unattended while wrong keeps "/Q".
// A folder gets a closing backslash if it has none. In the row ending in App\" /S the backslash
// makes the quote a literal character, the section stays open, and /S becomes part of the folder's
// word instead of a switch; the whole word is then refused because a quote cannot be in a path.
TEST(LauncherSwitches, ReadFromTheWordsBehindThePackage) {
  struct Row {
    std::string line;
    bool given, unattended, help, extractOnly;
    std::string folder, logFile, wrong;
  } rows[] = {
      {"setup1.exe", false, false, false, false, "", "", ""},
      {"setup1.exe \"\"", false, false, false, false, "", "", ""},
      {"setup1.exe /S", true, true, false, false, "", "", ""},
      {"setup1.exe /s /?", true, true, true, false, "", "", ""},
      {"setup1.exe /d=C:\\App", true, false, false, false, "C:\\App\\", "", ""},
      // Quoted as every Windows program reads its arguments: 2n backslashes before a quote give
      // n and end the section, 2n+1 give n and a quote; others stay as they are.
      {"setup1.exe \"/D=C:\\Custom Three\\\\\" /S", true, true, false, false,
       "C:\\Custom Three\\", "", ""},
      {"setup1.exe \"/D=C:\\Program Files\\App\\\" /S", true, false, false, false, "", "",
       "/D=C:\\Program Files\\App\" /S"},
      {"setup1.exe /D=\"C:\\a\\\\\\\"b\" /S", true, true, false, false, "", "", "/D=C:\\a\\\"b"},
      {"setup1.exe /D=\"\\\\server\\share\\app\"", true, false, false, false, "\\\\server\\share\\app\\",
       "", ""},
      {"setup1.exe /x=D:\\look /LOG=D:\\logs\\a.log", true, false, false, true, "D:\\look\\",
       "D:\\logs\\a.log", ""},
      // Words that are no switch are ignored while no switch is given.
      {"setup1.exe foo", false, false, false, false, "", "", ""},
      {"setup1.exe -S bar", false, false, false, false, "", "", ""},
      // Wrong: unknown, without value, relative, a second folder, a word with spaces split, a
      // word that is no switch beside one, a path Windows cannot hold. The first one counts.
      {"setup1.exe /Q /S /Z", true, true, false, false, "", "", "/Q"},
      {"setup1.exe foo /S", true, true, false, false, "", "", "foo"},
      {"setup1.exe /D=\\App", true, false, false, false, "", "", "/D=\\App"},
      {"setup1.exe /D=C:\\a?c\\", true, false, false, false, "", "", "/D=C:\\a?c\\"},
      {"setup1.exe /LOG=C:\\a|b.log", true, false, false, false, "", "", "/LOG=C:\\a|b.log"},
      {"setup1.exe /S /D=", true, true, false, false, "", "", "/D="},
      {"setup1.exe /D=App", true, false, false, false, "", "", "/D=App"},
      {"setup1.exe /D=C:App", true, false, false, false, "", "", "/D=C:App"},
      {"setup1.exe /LOG=a.log /S", true, true, false, false, "", "", "/LOG=a.log"},
      {"setup1.exe /D=C:\\A /X=C:\\B", true, false, false, false, "C:\\A\\", "", "/X=C:\\B"},
      {"setup1.exe /D=C:\\Program Files\\App", true, false, false, false, "C:\\Program\\", "",
       "Files\\App"},
      {"setup1.exe /S/D=C:\\A", true, false, false, false, "", "", "/S/D=C:\\A"},
      {"setup1.exe /S -S", true, true, false, false, "", "", "-S"},
      // Behind "--" nothing is a switch, and "--" is none itself.
      {"setup1.exe /S -- /D=x /Q", true, true, false, false, "", "", ""},
      {"setup1.exe -- /S", false, false, false, false, "", "", ""},
      {"setup1.exe /Q -- /S", true, false, false, false, "", "", "/Q"},
  };
  for (const Row& row : rows) {
    // Each row starts from a fresh object, so a value set by one line cannot show up in the checks
    // of the next.
    Switches switches;
    // The number says how many words to pass over. It is 1 for the program alone and 3 in the
    // extract stage, where 123 and the package name come before the switches.
    ReadSwitches(row.line.c_str(), 1, switches);
    EXPECT_EQ(switches.given, row.given) << row.line;
    EXPECT_EQ(switches.unattended, row.unattended) << row.line;
    EXPECT_EQ(switches.help, row.help) << row.line;
    EXPECT_EQ(switches.extractOnly, row.extractOnly) << row.line;
    EXPECT_EQ(Str(switches.folder), row.folder) << row.line;
    EXPECT_EQ(Str(switches.logFile), row.logFile) << row.line;
    EXPECT_EQ(Str(switches.wrong), row.wrong) << row.line;
  }
}

// The program's words are copied as they stand in the line, not cut into arguments and joined
// again: quotes and inner double blanks stay, only blanks at the two ends go. Only the first "--"
// separates, so a second one belongs to the program, and "--x" is not a separator.
TEST(LauncherSwitches, WordsBehindTwoDashesAreForTheProgram) {
  struct Row {
    std::string line, words;
  } rows[] = {
      {"setup1.exe /S -- /log=C:\\x.log", "/log=C:\\x.log"},
      {"setup1.exe --   \"/dir=C:\\a b\"  /v \t", "\"/dir=C:\\a b\"  /v"},
      {"setup1.exe \"--\" a", "a"},
      {"setup1.exe /S --", ""},
      {"setup1.exe /S --x", ""},
      {"setup1.exe /S -- -- b", "-- b"},
  };
  for (const Row& row : rows) {
    Switches switches;
    ReadSwitches(row.line.c_str(), 1, switches);
    EXPECT_EQ(Str(switches.programWords), row.words) << row.line;
  }
  // The extract stage reads them again from the switches the copy stage passed on.
  Switches copy;
  ReadSwitches("setup1.exe /S -- /log=C:\\x.log", 1, copy);
  Text command = ExtractStageCommand(Text("C:\\WINDOWS\\TEMP\\setup1"), Text("setup1.exe"));
  Switches extract;
  // passedOn also carries the "--" and what follows it, so the tail survives the second reading.
  // Append changes the command and returns it, so the pointer stays valid during the call.
  ReadSwitches(command.Append(copy.passedOn).c_str(), 3, extract);
  EXPECT_TRUE(extract.unattended);
  EXPECT_EQ(Str(extract.programWords), "/log=C:\\x.log");
}

// A round trip through both stages. passedOn keeps the blanks in front of the first switch and the
// quotes around the folder, so it can be put directly behind the closing quote of the package
// name, and "C:\\Program Files\\App" is still one word when read again.
TEST(LauncherSwitches, PassedOnToTheExtractStageAsTheyWereRead) {
  Switches copy;
  ReadSwitches("\"C:\\dl\\setup1.exe\"  /S /D=\"C:\\Program Files\\App\"", 1, copy);
  Text command = ExtractStageCommand(Text("C:\\WINDOWS\\TEMP\\setup1"), Text("setup1.exe"));
  command.Append(copy.passedOn);
  EXPECT_EQ(Str(command), "\"C:\\WINDOWS\\TEMP\\setup1\\brodal.exe\" 123 \"setup1.exe\"  /S "
                          "/D=\"C:\\Program Files\\App\"");
  Switches extract;
  ReadSwitches(command.c_str(), 3, extract);
  EXPECT_TRUE(extract.unattended);
  EXPECT_EQ(Str(extract.folder), "C:\\Program Files\\App\\");
  // The second reading gives the same passedOn as the first, so handing it on adds and loses
  // nothing.
  EXPECT_EQ(Str(extract.passedOn), Str(copy.passedOn));
  Switches none;
  ReadSwitches("setup1.exe", 1, none);
  EXPECT_EQ(Str(none.passedOn), "");
  // Behind 123 and the package name too, a word that is no switch leaves the ordinary road.
  Switches stray;
  ReadSwitches("\"C:\\WINDOWS\\TEMP\\setup1\\brodal.exe\" 123 \"setup1.exe\" foo", 3, stray);
  EXPECT_FALSE(stray.given);
  EXPECT_EQ(Str(stray.wrong), "");
}

// A file name starts behind the last backslash or colon. BaseNameOf takes off four characters
// without looking for a dot: "setup12" becomes "set", and "abcd" becomes empty. A name shorter
// than four characters is left whole, since there is nothing to cut.
TEST(LauncherNames, FileFolderAndBaseNames) {
  EXPECT_EQ(Str(FileNameOf(Text("C:\\dl\\setup1.exe"))), "setup1.exe");
  EXPECT_EQ(Str(FileNameOf(Text("C:setup1.exe"))), "setup1.exe");
  EXPECT_EQ(Str(FileNameOf(Text("setup1.exe"))), "setup1.exe");
  EXPECT_EQ(Str(FolderPartOf(Text("C:\\WINDOWS\\TEMP\\setup1\\brodal.exe"))),
            "C:\\WINDOWS\\TEMP\\setup1\\");
  EXPECT_EQ(Str(FolderPartOf(Text("brodal.exe"))), "");
  EXPECT_EQ(Str(BaseNameOf(Text("setup1.exe"))), "setup1");
  EXPECT_EQ(Str(BaseNameOf(Text("setup12"))), "set");
  EXPECT_EQ(Str(BaseNameOf(Text("abc"))), "abc");
  EXPECT_EQ(Str(BaseNameOf(Text("abcd"))), "");
}

// The name is the part between the last two backslashes plus ".uni". A folder therefore needs its
// closing backslash to be named itself: "TEMP\\APP\\" gives APP, but "APPS\\TOOL" gives APPS. With
// fewer than two backslashes only ".uni" is left.
TEST(LauncherNames, CleanupValueName) {
  struct Row {
    std::string path;
    std::string name;
  } rows[] = {
      {"C:\\WINDOWS\\TEMP\\setup1\\uztemp.zip", "setup1.uni"},
      {"C:\\WINDOWS\\TEMP\\APP\\", "APP.uni"},
      {"D:\\APPS\\TOOL", "APPS.uni"},
      {"C:\\", ".uni"},
      {"C:x", ".uni"},
      {"plain", ".uni"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(Str(CleanupValueName(Text(row.path.c_str()))), row.name) << row.path;
}

// The REMOVE command ends its quoted folder with a backslash. ArgumentOf reads that back whole,
// but a reader that treats a backslash before a quote as an escape would not, so the two have to
// change together.
TEST(LauncherNames, CommandLinesTheStagesBuild) {
  EXPECT_EQ(Str(RunOnceData(Text("C:\\WINDOWS"), Text("C:\\WINDOWS\\TEMP\\setup1\\"))),
            "\"C:\\WINDOWS\\brodal_r.exe\" REMOVE \"C:\\WINDOWS\\TEMP\\setup1\\\"");
  EXPECT_EQ(Str(ExtractStageCommand(Text("C:\\WINDOWS\\TEMP\\setup1"), Text("setup1.exe"))),
            "\"C:\\WINDOWS\\TEMP\\setup1\\brodal.exe\" 123 \"setup1.exe\"");
  struct Row {
    std::string arguments, words, command;
  } rows[] = {
      {"", "", "\"C:\\A\\SETUP.EXE\""},
      {"/quiet /norestart", "", "\"C:\\A\\SETUP.EXE\" /quiet /norestart"},
      {"", "/log=C:\\x.log", "\"C:\\A\\SETUP.EXE\" /log=C:\\x.log"},
      {"/S", "/log=C:\\x.log", "\"C:\\A\\SETUP.EXE\" /S /log=C:\\x.log"},
  };
  // Each part that is not empty gets one blank in front, so empty ones leave no stray blank at the
  // end. The setting's arguments come before the words from the command line.
  for (const Row& row : rows)
    EXPECT_EQ(Str(ProgramCommand(Text("C:\\A\\SETUP.EXE"), Text(row.arguments.c_str()),
                                 Text(row.words.c_str()))),
              row.command);
  // What the extract stage reads back from the command it was given.
  Text command = ExtractStageCommand(Text("C:\\WINDOWS\\TEMP\\my setup"), Text("my setup.exe"));
  EXPECT_EQ(Str(ArgumentOf(command.c_str(), 1)), "123");
  // Without the quotes that ExtractStageCommand puts around the package name, this would read back
  // as "my" only.
  EXPECT_EQ(Str(ArgumentOf(command.c_str(), 2)), "my setup.exe");
}

// The path must start with the Windows folder and "\\TEMP\\", in any case of letters, and name
// something below it. The comparison has to include the backslash, or TEMPX would match, and
// further backslashes alone do not count as a name.
TEST(LauncherNames, RemoveStageStaysBelowTheTempFolder) {
  struct Row {
    std::string fullPath;
    bool removable;
  } rows[] = {
      {"C:\\windows\\temp\\x\\", true},
      {"C:\\WINDOWS\\TEMP\\X", true},
      {"C:\\WINDOWS\\Temp\\a\\b", true},
      {"C:\\WINDOWS\\TEMPX\\", false},
      {"D:\\TEMP\\X\\", false},
      {"C:\\WINDOWS\\SYSTEM\\", false},
      // The Temp folder itself, with or without its backslash.
      {"C:\\WINDOWS\\Temp\\", false},
      {"C:\\WINDOWS\\Temp", false},
      {"C:\\WINDOWS\\Temp\\\\", false},
  };
  for (const Row& row : rows)
    EXPECT_EQ(MayRemoveFolder(Text(row.fullPath.c_str()), Text("C:\\WINDOWS")), row.removable)
        << row.fullPath;
}

// The package's base name becomes a folder below <Windows>\TEMP: it must name one folder there.
TEST(LauncherNames, BaseNamesThatCanNameAFolder) {
  // Dots do not disqualify a name that has another character in it. COM0 and con_x only resemble
  // device names; bytes above 127 are allowed.
  for (const char* name : {"setup1", "set", "my setup", "a.b", "a..", "x.", "...a", "COM0", "con_x",
                           "\xE9t\xE9"})
    EXPECT_TRUE(IsFolderName(Text(name))) << name;
  // Names of only dots and blanks do not name a folder of their own: "." and ".." lead to Temp
  // itself or its parent. Device names stay reserved in any case of letters and with an extension,
  // as in "aux.x", and Windows also counts the superscript digit 0xB9 behind LPT. The rest hold
  // characters that Windows forbids in names, control codes included.
  for (const char* name : {"", ".", "..", "...", ". .", " ", "COM1", "nul", "aux.x", "Con .",
                           "LPT\xB9", "a<b", "a>b", "a:b", "a\"b", "a/b", "a\\b", "a|b", "a?b",
                           "a*b", "a\tb", "a\x1F"})
    EXPECT_FALSE(IsFolderName(Text(name))) << name;
}

// Before comparing, "\\\\?\\" is dropped and "\\\\?\\UNC\\" counts as the two leading backslashes
// of a network path. Doubled and closing backslashes make no difference, nor does the case of
// ASCII letters. The whole path has to match: "xy" is not "x", although it starts with it.
TEST(LauncherNames, FinalPathsCompareAsThePlatformNamesThem) {
  struct Row {
    const char16_t* first;
    const char16_t* second;
    bool same;
  } rows[] = {
      {u"\\\\?\\C:\\windows\\temp\\x", u"C:\\WINDOWS\\TEMP\\x", true},
      {u"\\\\?\\C:\\windows\\temp\\x", u"C:\\windows\\temp\\x\\", true},
      {u"\\\\?\\C:\\windows\\temp\\x\\a.txt", u"C:\\windows\\temp\\x\\\\a.txt", true},
      {u"\\\\?\\UNC\\server\\share\\a", u"\\\\server\\share\\a", true},
      {u"\\\\?\\C:\\victimroot\\app", u"C:\\windows\\temp\\vendor\\app", false},
      {u"\\\\?\\C:\\victim.txt", u"C:\\windows\\temp\\x\\link.txt", false},
      {u"\\\\?\\C:\\windows\\temp\\xy", u"C:\\windows\\temp\\x", false},
      {u"\\\\?\\UNC\\server\\share", u"\\\\?\\C:\\share", false},
      // Beyond ASCII each character is compared as it is: another case is another name, and
      // two names outside the code page stay two (in 8 bits both could read "??").
      {u"\\\\?\\C:\\temp\\\u00c9t\u00e9", u"\\\\?\\C:\\TEMP\\\u00c9t\u00e9", true},
      {u"\\\\?\\C:\\temp\\\u00c9t\u00e9", u"\\\\?\\C:\\temp\\\u00c9T\u00c9", false},
      {u"\\\\?\\C:\\temp\\\u65e5\u672c", u"\\\\?\\C:\\temp\\\u65e5\u672d", false},
  };
  for (const Row& row : rows) {
    // The u"" literals have 16-bit units on every platform, while wchar_t is wider on most native
    // systems, so the rows are written in char16_t and cast.
    const auto* first = reinterpret_cast<const WCHAR*>(row.first);
    const auto* second = reinterpret_cast<const WCHAR*>(row.second);
    // Either argument may be the one with the prefix, so both orders are tried. The row's index is
    // printed because 16-bit strings cannot be streamed as readable text.
    EXPECT_EQ(IsSameFinalPath(first, second), row.same) << (&row - rows);
    EXPECT_EQ(IsSameFinalPath(second, first), row.same) << (&row - rows);
  }
}

// For a network path the root is server and share together. The closing backslash is kept if the
// path has one there, but "\\\\server\\share" is returned as it is, without one added.
TEST(LauncherNames, RootOfAFullPath) {
  EXPECT_EQ(Str(RootOf(Text("C:\\Program Files\\App\\"))), "C:\\");
  EXPECT_EQ(Str(RootOf(Text("D:\\"))), "D:\\");
  EXPECT_EQ(Str(RootOf(Text("\\\\server\\share\\app\\x"))), "\\\\server\\share\\");
  EXPECT_EQ(Str(RootOf(Text("\\\\server\\share"))), "\\\\server\\share");
}

TEST(LauncherNames, ExtractionFailedText) {
  EXPECT_STREQ(ExtractionFailedText(Text("C:\\x\\"), Text("SETUP.EXE")).c_str(),
               "Extracting the files to C:\\x\\ failed. SETUP.EXE was not started.");
  // Without a program to start, the second sentence is left out altogether.
  EXPECT_STREQ(ExtractionFailedText(Text("C:\\x\\"), Text("")).c_str(),
               "Extracting the files to C:\\x\\ failed.");
}

TEST(LauncherNames, Decimal) {
  Text text("I/O error ");
  AppendDecimal(text, 5);
  EXPECT_EQ(Str(text), "I/O error 5");
  text = "";
  // The lowest 32-bit value is written as a subtraction because 2147483648 does not fit an int. It
  // has no positive counterpart, so code that simply negates the number before taking digits would
  // overflow.
  AppendDecimal(text, -2147483647 - 1);
  EXPECT_EQ(Str(text), "-2147483648");
  text = "";
  AppendDecimal(text, 0);
  EXPECT_EQ(Str(text), "0");
}

// A line break in the text would otherwise start a new line in the log. Codes below 32 and 127
// become two capital hex digits in angle brackets, the tab included, while "~", which is 126, is
// the last ASCII character to stay. Text that already looks like an escape is not changed.
TEST(LauncherNames, LogTextEscapesEveryControlCharacter) {
  const std::pair<const char*, const char*> rows[] = {
      {"bad\r\nexit code 0: C:\\x.exe", "bad<0D><0A>exit code 0: C:\\x.exe"},
      {"\x01tab\there\x1f", "<01>tab<09>here<1F>"},
      {"del\x7f \xe9t\xc3\xa9 ~", "del<7F> \xe9t\xc3\xa9 ~"},  // code page and UTF-8 bytes stay
      {"<0D> as written", "<0D> as written"},
  };
  for (const auto& row : rows) {
    Text line("x: ");
    AppendLogText(line, row.first);
    EXPECT_EQ(Str(line), std::string("x: ") + row.second) << row.first;
  }
}

// The two exceptions pin down the arithmetic, not just the rule. Plain integer division, 100 * n /
// total, would give 53 and 59 and fail here, so the calculation cannot be simplified without
// changing what is shown.
TEST(LauncherProgress, HundredEntriesShow52And58For53And59) {
  for (uint16_t n = 1; n <= 100; ++n) {
    uint16_t expected = n == 53 ? 52 : n == 59 ? 58 : n;
    EXPECT_EQ(Percentage(n, 100), expected) << n;
  }
}

// Fractions are dropped, not rounded: 2 of 3 is 66.7 and shows 66, 10 of 74 is 13.5 and gives 13.
// Results above 100 are not capped. The 16-bit result wraps: 6553500 becomes 65436. A total of
// zero must be caught before dividing and shows 0.
TEST(LauncherProgress, PercentagesAndTheirText) {
  EXPECT_EQ(Str(ProgressText(1, 3)), "Extracting, 33% complete");
  EXPECT_EQ(Str(ProgressText(2, 3)), "Extracting, 66% complete");
  EXPECT_EQ(Str(ProgressText(3, 3)), "Extracting, 100% complete");
  for (uint16_t n = 1; n <= 4; ++n) EXPECT_EQ(Percentage(n, 4), n * 25);
  EXPECT_EQ(Percentage(1, 74), 1);
  EXPECT_EQ(Percentage(10, 74), 13);
  // An end record that counts fewer entries than the directory holds.
  EXPECT_EQ(Percentage(11, 10), 110);
  EXPECT_EQ(Percentage(12, 10), 120);
  // Only the low 16 bits of the percentage are shown.
  EXPECT_EQ(Percentage(65535, 1), static_cast<uint16_t>(6553500));
  // An end record that counts no entries: the share is unknown.
  EXPECT_EQ(Str(ProgressText(7, 0)), "Extracting, 0% complete");
}

// The result picks the text, except for Unsupported, where the method decides: 9 and above are
// unknown methods, 7 and 8 get the message about the format. Only the write error names the entry.
// Read, structure, abort and busy results end the run; the others concern one entry and let the
// next follow. An unknown result such as 42 is passed over silently.
TEST(LauncherProgress, EntryMessages) {
  struct Row {
    int32_t result;
    uint16_t method;
    const char* message;  // null: none shown
    bool endsRun;
  } rows[] = {
      {Ok, 8, nullptr, false},
      {CrcError, 8, "CRC-Error!", false},
      {WriteError, 8, "Write error! on docs\\a.txt", false},
      {ReadError, 8, "Read error!", true},
      {StructureError, 8, "Error in Zip file structure!", true},
      {Aborted, 8, "Aborted by user!", true},
      {Unsupported, 9, "Unknown pack method!", false},
      {Unsupported, 0xFFFF, "Unknown pack method!", false},
      {Unsupported, 8, "ZIP Format not supported!", false},
      {Unsupported, 7, "ZIP Format not supported!", false},
      {Encrypted, 8, "File encrypted, skipped!", false},
      {Busy, 8, "DLL already in use, try later or use pkunzip!", true},
      {42, 8, nullptr, false},
  };
  for (const Row& row : rows) {
    Text message;
    bool shown = EntryMessage(row.result, row.method, "docs\\a.txt", message);
    EXPECT_EQ(shown, row.message != nullptr) << row.result;
    // When no message is expected only the return value is checked; what message then holds is
    // left open.
    if (row.message != nullptr) {
      EXPECT_EQ(Str(message), row.message) << row.result;
    }
    EXPECT_EQ(EndsRun(row.result), row.endsRun) << row.result;
  }
}

// A walk that reached its end gives a null pointer, not an empty text, so callers must test for
// null before showing it.
TEST(LauncherProgress, FinalMessages) {
  EXPECT_STREQ(FinalMessage(RunStopped), "Unzipping aborted!");
  EXPECT_STREQ(FinalMessage(WalkRefused), "Error in Zip file structure!");
  EXPECT_STREQ(FinalMessage(ArchiveUnreadable), "Error reading Zipfile!");
  EXPECT_EQ(FinalMessage(WalkEnded), nullptr);
}

// Capacity counts characters without the terminating zero, so the buffer has room for one more and
// index Capacity can be read. Text that does not fit is dropped without a signal, and appending to
// a full Text changes nothing.
TEST(LauncherText, AppendIsCutAtCapacity) {
  Text text;
  std::string big(Text::Capacity + 10, 'x');
  text.Append(big.c_str());
  EXPECT_EQ(text.Length(), Text::Capacity);
  text.Append("more");
  EXPECT_EQ(text.Length(), Text::Capacity);
  EXPECT_EQ(text.c_str()[Text::Capacity], 0);
}

}  // namespace
