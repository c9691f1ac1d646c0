#pragma once

#include <string_view>

namespace ui {

// What the message box reports of each box it shows, for a record of the
// run. The box calls these on its own thread.
class BoxLog {
 public:
  virtual ~BoxLog() = default;
  // The box opens with `text`: `kind` 0 has no button, 1 OK, 2 Yes and No;
  // `timeout` in ms, -1 for none.
  virtual void MessageOpen(std::u16string_view text, int kind, int timeout) = 0;
  // The box closed with `result` (as DoModal returns it); `script_line` is
  // the line of the box script that the box got (from 1), 0 for none.
  virtual void Message(std::u16string_view text, int kind, int timeout, int result,
                       int script_line) = 0;
  // A box without a timeout waits for an answer its input does not give:
  // box `box` (from 1) of those this message box showed.
  virtual void Unanswered(int box, int kind, std::u16string_view text) = 0;
  // Box `box` (from 1), named `name` (empty for none), got no input: the
  // box script's next line, `line` (from 1), waits for the box `awaited`.
  virtual void ScriptWaits(int box, std::string_view name, int line, std::string_view awaited) = 0;
};

}  // namespace ui
