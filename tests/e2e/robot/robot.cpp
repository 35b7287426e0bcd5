// The dialog robot of the end-to-end tests: runs in the same Wine session as a package, records
// every message box and every status window of the desktop into a log file as they appear and
// change, and answers the boxes from a list. Used by tests/e2e/run_e2e.py and scripts/demo.sh.
//
//   robot.exe --log FILE [--answers OK,YES,...] [--watch a.exe,b.exe] [--settle-ms N]
//             [--max-seconds N] [--shots DIR]
//
// Each line is written to the file with one call as it happens, so that a reader on the Linux
// side sees whole lines at once and a robot that is killed leaves every line it logged.
// Log lines (times in ms since the robot started; texts in UTF-8, in double quotes with
// \\ \" \n \r \t):
//   +T STATUS #n visible=V frame=x,y,w,h label=x,y,w,h text="..."   (appearance and every change)
//   +T STATUS-GONE #n
//   +T BOX #n caption="..." text="..." buttons=OK,CANCEL
//   +T ANSWER #n YES          (or "ANSWER #n YES unlisted" once the list is used up)
//   +T SHOT #n NAME           (with --shots: asks for the screen picture NAME in DIR, see Shoot)
//   +T END reason             (idle: the watched processes are gone; none: none of them ran
//                              within 60 s; timeout)
// Without --watch only --max-seconds ends the robot. Exit code 0 after "END idle", 3 after
// "END timeout", 4 after "END none", 2 for a bad command line.
//
// A message box is a #32770 window with a text control of id 0xFFFF; a status window is a
// #32770 frame with a STATIC child of id 0. Answers are posted as WM_COMMAND with the button's
// id, which works across processes where simulated input does not. A box is answered once
// Escape is up: the box that the answer leads to would otherwise take the held key as its own.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Options {
  std::string logPath;
  std::vector<std::string> answers;
  std::vector<std::string> watch;
  DWORD settleMs = 1500;
  DWORD maxSeconds = 600;
  DWORD firstSeconds = 60;  // a watched program that never starts ends the watch early
  std::string shotDir;
};

struct Tracked {
  HWND hwnd;
  int number;
  bool isBox;
  std::string state;  // the last logged status description; unused for boxes
  bool alive;
};

struct ButtonName {
  int id;
  const char* name;
};

constexpr ButtonName ButtonNames[] = {
    {IDOK, "OK"},       {IDCANCEL, "CANCEL"}, {IDABORT, "ABORT"}, {IDRETRY, "RETRY"},
    {IDIGNORE, "IGNORE"}, {IDYES, "YES"},     {IDNO, "NO"},
};
static_assert(IDOK == 1 && IDCANCEL == 2 && IDYES == 6 && IDNO == 7);

constexpr int MessageBoxTextId = 0xFFFF;
constexpr int StatusLabelId = 0;
constexpr DWORD ShotWaitMs = 10000;
constexpr DWORD PaintDelayMs = 100;
constexpr DWORD KeyUpWaitMs = 60000;

HANDLE Log = INVALID_HANDLE_VALUE;
DWORD StartTick = 0;

std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

void LogLine(const std::string& line) {
  std::string text = "+" + std::to_string(GetTickCount() - StartTick) + " " + line + "\n";
  DWORD written = 0;
  WriteFile(Log, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string ClassOf(HWND hwnd) {
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  return name;
}

// Reads the text the window manager keeps for a window of any process, as Unicode, and gives
// it in UTF-8: boxes shown with MessageBoxA and MessageBoxW read alike.
std::string TextOf(HWND hwnd) {
  int length = GetWindowTextLengthW(hwnd);
  std::wstring wide(static_cast<size_t>(length) + 1, L'\0');
  int got = GetWindowTextW(hwnd, &wide[0], length + 1);
  if (got <= 0) return "";
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), got, nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), got, &text[0], bytes, nullptr, nullptr);
  return text;
}

int ControlId(HWND hwnd) { return static_cast<int>(GetWindowLongPtrA(hwnd, GWLP_ID) & 0xFFFF); }

std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

HWND ChildWithId(HWND parent, int id, const char* className) {
  for (HWND child : ChildrenOf(parent)) {
    if (ControlId(child) == id && (!className || lstrcmpiA(ClassOf(child).c_str(), className) == 0)) {
      return child;
    }
  }
  return nullptr;
}

std::string RectText(const RECT& r) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld,%ld,%ld,%ld", r.left, r.top, r.right - r.left, r.bottom - r.top);
  return buf;
}

// The frame in screen coordinates, the label relative to the frame's client area; false while
// either window has no size (being created, or destroyed with its process).
bool ReadStatus(HWND frame, HWND label, std::string& state) {
  RECT frameRect = {};
  RECT labelRect = {};
  POINT origin = {0, 0};
  if (!GetWindowRect(frame, &frameRect) || !GetWindowRect(label, &labelRect) || !ClientToScreen(frame, &origin) ||
      IsRectEmpty(&frameRect) || IsRectEmpty(&labelRect)) {
    return false;
  }
  OffsetRect(&labelRect, -origin.x, -origin.y);
  state = "visible=" + std::to_string(IsWindowVisible(frame) ? 1 : 0) + " frame=" + RectText(frameRect) +
          " label=" + RectText(labelRect) + " text=" + Quote(TextOf(label));
  return true;
}

// The windows belong to another process, which may change or destroy them between two calls:
// a state counts when two reads in a row agree.
bool StableStatus(HWND frame, HWND label, std::string& state) {
  std::string again;
  return ReadStatus(frame, label, state) && ReadStatus(frame, label, again) && state == again;
}

const char* ButtonNameOf(int id) {
  for (const ButtonName& b : ButtonNames) {
    if (b.id == id) return b.name;
  }
  return nullptr;
}

int ButtonIdOf(const std::string& name) {
  for (const ButtonName& b : ButtonNames) {
    if (lstrcmpiA(b.name, name.c_str()) == 0) return b.id;
  }
  return std::atoi(name.c_str());
}

std::vector<int> ButtonsOf(HWND box) {
  std::vector<int> ids;
  for (HWND child : ChildrenOf(box)) {
    // The box template may hold buttons it hides for the type asked for.
    if (lstrcmpiA(ClassOf(child).c_str(), "Button") == 0 && IsWindowVisible(child)) {
      ids.push_back(ControlId(child));
    }
  }
  return ids;
}

// Once the list is used up a box still gets an answer, so that a run that shows more boxes than
// a test expected ends rather than hangs; the most cautious button is taken.
int FallbackAnswer(const std::vector<int>& buttons) {
  for (int preferred : {IDCANCEL, IDNO, IDOK}) {
    for (int id : buttons) {
      if (id == preferred) return id;
    }
  }
  return buttons.empty() ? IDOK : buttons.front();
}

class Robot {
 public:
  explicit Robot(Options options) : options_(std::move(options)) {}

  int Run() {
    DWORD idleSince = 0;
    for (;; Sleep(2)) {
      Scan();
      DWORD now = GetTickCount();
      if (now - StartTick >= options_.maxSeconds * 1000) {
        LogLine("END timeout");
        return 3;
      }
      if (options_.watch.empty()) continue;  // only the time limit ends an unwatched run
      if (WatchedAlive()) {
        seenWatched_ = true;
        idleSince = 0;
      } else if (!seenWatched_) {
        if (now - StartTick >= options_.firstSeconds * 1000) {
          LogLine("END none");
          return 4;
        }
      } else {
        if (idleSince == 0) idleSince = now;
        if (now - idleSince >= options_.settleMs) {
          LogLine("END idle");
          return 0;
        }
      }
    }
  }

 private:
  // Status windows first, boxes second: a box blocks its process, so the label text logged just
  // before a box is the one its process showed when it asked.
  void Scan() {
    std::vector<HWND> dialogs;
    EnumWindows(&Robot::Collect, reinterpret_cast<LPARAM>(&dialogs));
    for (Tracked& t : tracked_) t.alive = false;
    std::vector<HWND> newBoxes;
    for (HWND hwnd : dialogs) {
      if (Tracked* known = Find(hwnd)) {
        known->alive = true;
        if (!known->isBox) UpdateStatus(*known);
      } else if (ChildWithId(hwnd, MessageBoxTextId, nullptr)) {
        newBoxes.push_back(hwnd);
      } else if (ChildWithId(hwnd, StatusLabelId, "Static")) {
        UpdateStatus(Track(hwnd, false));
      }
    }
    for (HWND hwnd : newBoxes) {
      // A box is read once it and its buttons are shown: by then its dialog procedure has set
      // every text and hidden the buttons its type does not use.
      if (IsWindowVisible(hwnd) && !ButtonsOf(hwnd).empty()) {
        AnswerBox(Track(hwnd, true), ChildWithId(hwnd, MessageBoxTextId, nullptr));
      }
    }
    for (Tracked& t : tracked_) {
      if (!t.alive && t.hwnd) {
        if (!t.isBox) LogLine("STATUS-GONE #" + std::to_string(t.number));
        t.hwnd = nullptr;
      }
    }
  }

  static BOOL CALLBACK Collect(HWND hwnd, LPARAM dialogs) {
    if (ClassOf(hwnd) == "#32770") reinterpret_cast<std::vector<HWND>*>(dialogs)->push_back(hwnd);
    return TRUE;
  }

  Tracked* Find(HWND hwnd) {
    for (Tracked& t : tracked_) {
      if (t.hwnd == hwnd) return &t;
    }
    return nullptr;
  }

  Tracked& Track(HWND hwnd, bool isBox) {
    tracked_.push_back({hwnd, ++windowCount_, isBox, std::string(), true});
    return tracked_.back();
  }

  void UpdateStatus(Tracked& t) {
    HWND label = ChildWithId(t.hwnd, StatusLabelId, "Static");
    std::string state;
    if (!label || !StableStatus(t.hwnd, label, state) || state == t.state) return;
    bool firstShown = state.rfind("visible=1", 0) == 0 && t.state.rfind("visible=1", 0) != 0;
    t.state = state;
    LogLine("STATUS #" + std::to_string(t.number) + " " + state);
    if (firstShown) Shoot(t);
  }

  void AnswerBox(Tracked& t, HWND text) {
    std::vector<int> buttons = ButtonsOf(t.hwnd);
    std::string names;
    for (int id : buttons) {
      const char* name = ButtonNameOf(id);
      names += (names.empty() ? "" : ",") + (name ? std::string(name) : std::to_string(id));
    }
    std::string number = std::to_string(t.number);
    LogLine("BOX #" + number + " caption=" + Quote(TextOf(t.hwnd)) + " text=" + Quote(TextOf(text)) +
            " buttons=" + names);
    Shoot(t);
    int answer;
    std::string note;
    if (nextAnswer_ < options_.answers.size()) {
      answer = ButtonIdOf(options_.answers[nextAnswer_++]);
    } else {
      answer = FallbackAnswer(buttons);
      note = " unlisted";
    }
    WaitForEscapeUp();
    const char* name = ButtonNameOf(answer);
    LogLine("ANSWER #" + number + " " + (name ? std::string(name) : std::to_string(answer)) + note);
    PostMessageA(t.hwnd, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(t.hwnd, answer)));
  }

  static void WaitForEscapeUp() {
    for (DWORD start = GetTickCount(); GetTickCount() - start < KeyUpWaitMs;) {
      if ((GetAsyncKeyState(VK_ESCAPE) & 0x8000) == 0) return;
      Sleep(10);
    }
  }

  // Wine cannot read other processes' windows back from the screen, so the picture is taken on
  // the X side: the robot asks in its log and waits for the file to appear. A status window's
  // thread is held meanwhile so that the window still shows what it showed; it first gets a
  // moment to hand its painting to the X server, which Wine does while the thread runs.
  void Shoot(const Tracked& t) {
    if (options_.shotDir.empty()) return;
    HANDLE thread = nullptr;
    if (!t.isBox) {
      thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, GetWindowThreadProcessId(t.hwnd, nullptr));
      Sleep(PaintDelayMs);
      if (thread) SuspendThread(thread);
    }
    std::string name = "shot-" + std::to_string(t.number) + ".png";
    LogLine("SHOT #" + std::to_string(t.number) + " " + name);
    std::string path = options_.shotDir + "\\" + name;
    for (DWORD start = GetTickCount(); GetTickCount() - start < ShotWaitMs;) {
      if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) break;
      Sleep(20);
    }
    if (thread) {
      ResumeThread(thread);
      CloseHandle(thread);
    }
  }

  bool WatchedAlive() {
    if (options_.watch.empty()) return false;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool alive = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !alive; more = Process32Next(snapshot, &entry)) {
      for (const std::string& name : options_.watch) {
        if (lstrcmpiA(entry.szExeFile, name.c_str()) == 0) alive = true;
      }
    }
    CloseHandle(snapshot);
    return alive;
  }

  Options options_;
  std::vector<Tracked> tracked_;
  int windowCount_ = 0;
  size_t nextAnswer_ = 0;
  bool seenWatched_ = false;
};

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    if (comma > start) items.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  return items;
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (flag == "--log") {
      options.logPath = value;
    } else if (flag == "--answers") {
      options.answers = SplitList(value);
    } else if (flag == "--watch") {
      options.watch = SplitList(value);
    } else if (flag == "--settle-ms") {
      options.settleMs = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (flag == "--max-seconds") {
      options.maxSeconds = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    } else if (flag == "--shots") {
      options.shotDir = value;
    } else {
      return false;
    }
  }
  return !options.logPath.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: robot.exe --log FILE [--answers OK,YES] [--watch a.exe,b.exe] [--settle-ms N]"
                 " [--max-seconds N] [--shots DIR]\n");
    return 2;
  }
  Log = CreateFileA(options.logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (Log == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "robot: cannot write %s\n", options.logPath.c_str());
    return 2;
  }
  StartTick = GetTickCount();
  LogLine("START");
  int rc = Robot(std::move(options)).Run();
  CloseHandle(Log);
  return rc;
}
