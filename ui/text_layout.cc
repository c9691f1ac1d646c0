/*
 * Breaks UTF-8 text into lines that fit a width, measured with the caller's Font. WrapLines cuts
 * at "\n" and passes the paragraphs in order to WrapParagraph, which appends its lines to one
 * shared vector.
 */
#include "ui/text_layout.h"

namespace ui {
namespace {

// A stray continuation byte (0x80 to 0xBF) counts as 1, so a walk over malformed text still moves
// forward.
size_t CharLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Breaks one paragraph (no "\n") into `lines`.
void WrapParagraph(const Font& font, std::string_view text, int width,
                   std::vector<std::string>& lines) {
  // Lines of earlier paragraphs are already in the vector. If the size is unchanged at the end,
  // this paragraph gave none and gets one empty line.
  const size_t first = lines.size();
  std::string line;
  size_t i = 0;
  while (i < text.size()) {
    // The next word with the blanks before it.
    size_t end = i;
    while (end < text.size() && text[end] == ' ') ++end;
    while (end < text.size() && text[end] != ' ') ++end;
    const std::string_view piece = text.substr(i, end - i);
    if (font.TextWidth(TrimBlanks(line + std::string(piece))) <= width) {
      line += piece;
      i = end;
      continue;
    }
    // i stays at the word, which is tried again on the emptied line.
    if (!TrimBlanks(line).empty()) {
      lines.emplace_back(TrimBlanks(line));
      line.clear();
      while (i < text.size() && text[i] == ' ') ++i;  // a break swallows its blanks
      continue;
    }
    // A word wider than a whole line: as many characters as fit.
    size_t fit = i;
    while (fit < end) {
      const size_t next = fit + CharLength(static_cast<unsigned char>(text[fit]));
      // The first character is taken even when it alone is too wide; otherwise i would not move
      // and the outer loop would not end.
      if (font.TextWidth(text.substr(i, next - i)) > width && fit > i) break;
      fit = next;
    }
    lines.emplace_back(text.substr(i, fit - i));
    line.clear();
    i = fit;
  }
  if (!TrimBlanks(line).empty() || lines.size() == first) lines.emplace_back(TrimBlanks(line));
}

}  // namespace

int SingleLineWidth(const Font& font, std::string_view utf8) {
  std::string text;
  for (char c : utf8) {
    if (c != '\n' && c != '\r') text += c;
  }
  return font.TextWidth(text);
}

std::vector<std::string> WrapLines(const Font& font, std::string_view utf8, int width) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = utf8.find('\n', start);
    // For the last paragraph end is npos and substr clamps the length: "a\n" gives "a", then an
    // empty line.
    std::string_view paragraph = utf8.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    WrapParagraph(font, paragraph, width, lines);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace ui
