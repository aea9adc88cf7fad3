#include "configurator/autostart.h"

#include "configurator/claude_paths.h"
#include "configurator/config_file_write.h"
#include "support/text.h"

std::string AutostartExecValue(const std::string& program, const std::vector<std::string>& options, bool gui) {
  // Inside a quoted argument these four are escaped with a backslash; a
  // literal "%" is "%%" (field codes).
  std::string quoted;
  std::vector<std::string> words = {program};
  words.insert(words.end(), options.begin(), options.end());
  for (const std::string& word : words) {
    quoted += '"';
    for (char c : word) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
      if (c == '%') quoted += '%';
    }
    quoted += "\" ";
  }
  quoted += gui ? "boot gui" : "boot";
  // The file's string escapes apply on top.
  std::string value;
  for (char c : quoted) {
    switch (c) {
      case '\\': value += "\\\\"; break;
      case '\n': value += "\\n"; break;
      case '\t': value += "\\t"; break;
      case '\r': value += "\\r"; break;
      default: value += c;
    }
  }
  return value;
}

std::string AutostartEntryText(const std::string& program, const std::vector<std::string>& options, bool gui) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Marrowin\n"
         "Comment=Start the Marrowin resident at login\n"
         "Exec=" +
         AutostartExecValue(program, options, gui) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool ReadAutostartValue(std::string& exec) {
  std::string text;
  if (!ReadRegularFile(AutostartEntryPath(), text)) return false;
  bool hidden = false;
  std::string found;
  for (const std::string& raw : SplitLines(text)) {
    const std::string line = Trim(raw);
    if (HasPrefix(line, "Exec=") && found.empty()) found = line.substr(5);
    if (HasPrefix(line, "Hidden=") && Trim(line.substr(7)) == "true") hidden = true;
  }
  if (hidden) return false;
  exec = found;
  return true;
}

StepOutcome EnsureAutostartEntry(SetupRun& run) {
  StepOutcome outcome = run.Ensure(AutostartEntryPath(), AutostartEntryText(FrontDoorPath(), FrontDoorOptions()));
  outcome.changedText = "registered (XDG autostart)";
  return outcome;
}
