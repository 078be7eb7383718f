/*
 * Turns the text of single option values into typed ones and refuses what does not fit the form.
 * The timed values (console input, line errors, modem changes) share one helper that cuts the time
 * off at the first colon, and their parsers then read what remains. A refusal is a SimError,
 * except in ParseDecimal, which returns an empty optional. The spectra loader reads a bounded
 * amount of a file and hands the text to the row parser.
 */
#include "tools/run_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "base/errors.h"
#include "board/sensor/csv_rows.h"

namespace varnek {

namespace {

bool Digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Takes 1 to `max` digits: "1f" gives 1, then 1 * 16 + 15 = 31. On failure `out` may be unset or
// hold a partial value, so read it only after true.
bool HexDigits(std::string_view s, std::size_t max, unsigned long &out) {
  if (s.empty() || s.size() > max) return false;
  out = 0;
  for (char c : s) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return false;
    out = out * 16 + static_cast<unsigned long>(d);
  }
  return true;
}

// "TIME:REST", the time parsed; `what` and `form` name the value in errors.
Ticks TimePrefix(const std::string &text, std::string &rest, const char *what, const char *form) {
  // Only the first colon separates, so the rest may hold more of them: "500ms:a:b" leaves "a:b".
  const auto colon = text.find(':');
  if (colon == std::string::npos) throw SimError(std::string("bad ") + what + " '" + text + "': give " + form);
  rest = text.substr(colon + 1);
  return ParseDuration(text.substr(0, colon));
}

}  // namespace

std::optional<double> ParseDecimal(const std::string &text) {
  char *end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod stops at the first character it cannot use, so anything but the terminator there is
  // trailing text. An empty string would pass that test, hence its own check; isfinite refuses
  // "inf", "nan" and an overflow such as "1e999".
  if (text.empty() || *end != '\0' || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::uint16_t ParseProductId(const std::string &text) {
  std::string_view digits = text;
  // The prefix goes before the digits are counted, so "0x1234" fits the limit of four and a bare
  // "0x" is refused as empty.
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.remove_prefix(2);
  unsigned long v;
  if (!HexDigits(digits, 4, v))
    throw SimError("bad product identifier '" + text + "': give one to four hexadecimal digits (for example 0x1234)");
  return static_cast<std::uint16_t>(v);
}

std::uint16_t ParsePort(const std::string &text, const std::string &what) {
  unsigned long port = 0;
  // At most five digits keep stoul from overflowing; 99999 still gets past this and fails the
  // range test below.
  const bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
  if (digits) port = std::stoul(text);
  if (!digits || port > 65535)
    throw SimError("bad " + what + " '" + text + "': give a number from 0 to 65535 (0 picks a free one)");
  return static_cast<std::uint16_t>(port);
}

std::uint16_t ParseTcpConsole(const std::string &text) {
  if (text.rfind("tcp:", 0) != 0)
    throw SimError("bad console '" + text + "': give pty, or tcp:PORT for a socket on 127.0.0.1");
  return ParsePort(text.substr(4), "console port");
}

ConsoleInput ParseInput(const std::string &text) {
  std::string s;
  ConsoleInput in{TimePrefix(text, s, "console input", "TIME:TEXT (for example 500ms:hello)"), {}};
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      in.bytes.push_back(static_cast<std::uint8_t>(s[i]));
      continue;
    }
    // Steps from the backslash to the escape letter; the loop's own increment then passes it.
    if (++i == s.size()) throw SimError("bad console input '" + text + "': it ends in a lone backslash");
    switch (s[i]) {
      case 'n':
        in.bytes.push_back('\n');
        break;
      case 'r':
        in.bytes.push_back('\r');
        break;
      case 't':
        in.bytes.push_back('\t');
        break;
      case '\\':
        in.bytes.push_back('\\');
        break;
      case 'x': {
        unsigned long v;
        // The length test is needed because substr would cut "\x4" short and HexDigits would
        // accept the single digit.
        if (i + 2 >= s.size() || !HexDigits(std::string_view(s).substr(i + 1, 2), 2, v))
          throw SimError("bad console input '" + text + "': \\x needs two hexadecimal digits");
        in.bytes.push_back(static_cast<std::uint8_t>(v));
        i += 2;
        break;
      }
      default:
        throw SimError("bad console input '" + text + "': unknown escape \\" + std::string(1, s[i]));
    }
  }
  // InputsAfter subtracts one from the byte count, so an empty input must not leave here.
  if (in.bytes.empty()) throw SimError("bad console input '" + text + "': no bytes after the time");
  return in;
}

LineErrorInjection ParseLineError(const std::string &text) {
  std::string kind;
  // Braced initializers run left to right, so TimePrefix has filled `kind` before it is copied
  // into the second field.
  LineErrorInjection e{
      TimePrefix(text, kind, "line error", "TIME:KIND, KIND framing, parity, break or overrun"), kind, {}};
  if (kind == "framing") {
    e.errors.framing = true;
  } else if (kind == "parity") {
    e.errors.parity = true;
  } else if (kind == "break") {
    e.errors.brk = true;
  } else if (kind == "overrun") {
    e.errors.overrun = true;
  } else {
    throw SimError("bad line error '" + text + "': the kinds are framing, parity, break and overrun");
  }
  return e;
}

ModemInjection ParseModem(const std::string &text) {
  std::string rest;
  const Ticks at = TimePrefix(text, rest, "modem input", "TIME:LINE=LEVEL (for example 360ms:CTS=1)");
  static const char *const kLines[4] = {"CTS", "DSR", "RI", "DCD"};
  const auto eq = rest.find('=');
  // Without '=' the whole rest becomes the line name and the level stays empty, which matches
  // nothing below and ends in the error.
  const std::string line = rest.substr(0, eq), level = eq == std::string::npos ? "" : rest.substr(eq + 1);
  for (unsigned bit = 0; bit < 4; ++bit)
    if (line == kLines[bit] && (level == "0" || level == "1")) return ModemInjection{at, line, bit, level == "1"};
  throw SimError("bad modem input '" + text + "': give TIME:LINE=LEVEL, LINE CTS, DSR, RI or DCD, LEVEL 0 or 1");
}

std::array<Spectrum, 3> ParseSpectra(std::string_view text, const std::string &name) {
  std::array<Spectrum, 3> out{};
  unsigned row = 0;
  ForEachCsvRow(text, "bin,x,y,z", [&](unsigned number, std::string_view line) {
    unsigned long v[4];
    std::size_t k = 0;
    bool ok = true;
    for (; ok && k < 4; ++k) {
      const auto comma = line.find(',');
      const std::string_view field = line.substr(0, comma);
      line.remove_prefix(comma == std::string_view::npos ? line.size() : comma + 1);
      // A comma must follow the first three fields and not the fourth: "0,1,2" fails at k = 2,
      // "0,1,2,3,4" at k = 3. Five digits at most keep stoul within range.
      ok = Digits(field) && field.size() <= 5 && (comma != std::string_view::npos) == (k < 3);
      if (ok) v[k] = std::stoul(std::string(field));
      // The bin must equal the number of rows taken so far, which rules out gaps, repeats and
      // reordering.
      ok = ok && (k == 0 ? v[0] == row : v[k] <= 0xFFFF);
    }
    // A 257th row numbered 256 passes the field checks, so the row count is tested before anything
    // is stored.
    if (!ok || row >= 256)
      throw SimError(name + " line " + std::to_string(number) + ": expected '" + std::to_string(row) +
                     ",x,y,z' with decimal values from 0 to 65535");
    for (unsigned axis = 0; axis < 3; ++axis) out[axis][row] = static_cast<std::uint16_t>(v[axis + 1]);
    ++row;
  });
  if (row != 256) throw SimError(name + ": " + std::to_string(row) + " rows of spectra, expected 256");
  return out;
}

std::array<Spectrum, 3> LoadSpectra(const std::string &path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw SimError(path + ": cannot open the spectra file: " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) throw SimError(path + ": is a directory, not a spectra file");
  std::ifstream f(path, std::ios::binary);
  if (!f) throw SimError(path + ": cannot open the spectra file");
  // Asks for one byte over the limit, so a file of exactly 65536 bytes is accepted while a longer
  // one fills all 65537 and is refused.
  std::string text(kMaxSpectraFile + 1, '\0');
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(f.gcount()));
  if (text.size() > kMaxSpectraFile)
    throw SimError(path + ": larger than a spectra file can be (" + std::to_string(kMaxSpectraFile / 1024) + " KiB)");
  return ParseSpectra(text, path);
}

}  // namespace varnek
