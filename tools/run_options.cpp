#include "run_options.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "errors.h"

namespace varnek {

namespace {

// The whole of `text` as a non-negative number, or nothing.
bool Number(const std::string &text, double &out) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '.')) return false;
  std::size_t used = 0;
  try {
    out = std::stod(text, &used);
  } catch (...) {
    return false;
  }
  return used == text.size() && std::isfinite(out) && out >= 0;
}

bool Unsigned(const std::string &text, unsigned long &out, int base) {
  if (text.empty() || text[0] == '-' || text[0] == '+' || std::isspace(static_cast<unsigned char>(text[0])))
    return false;
  std::size_t used = 0;
  try {
    out = std::stoul(text, &used, base);
  } catch (...) {
    return false;
  }
  return used == text.size();
}

std::string Trim(const std::string &s) {
  const auto b = s.find_first_not_of(" \t\r");
  const auto e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

}  // namespace

Ticks ParseDuration(const std::string &text) {
  static const struct {
    const char *unit;
    double ticks;
  } kUnits[] = {{"ns", 0.016}, {"us", 16.0}, {"ms", 16000.0}, {"s", 16e6}};
  for (const auto &u : kUnits) {
    const std::string unit = u.unit;
    if (text.size() <= unit.size() || text.compare(text.size() - unit.size(), unit.size(), unit) != 0) continue;
    double v;
    if (!Number(text.substr(0, text.size() - unit.size()), v)) break;
    const double ticks = v * u.ticks;
    if (ticks > 1e15) break;
    return static_cast<Ticks>(std::llround(ticks));
  }
  throw SimError("bad duration '" + text + "': give a number and a unit, s, ms, us or ns (for example 20ms)");
}

std::uint16_t ParseProductId(const std::string &text) {
  std::string digits = text;
  if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits = digits.substr(2);
  unsigned long v;
  if (!Unsigned(digits, v, 16) || v > 0xFFFF)
    throw SimError("bad product identifier '" + text + "': give up to four hexadecimal digits (for example 0x1234)");
  return static_cast<std::uint16_t>(v);
}

ConsoleInput ParseInput(const std::string &text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) throw SimError("bad console input '" + text + "': give TIME:TEXT (for example 500ms:hello)");
  ConsoleInput in{ParseDuration(text.substr(0, colon)), {}};
  const std::string s = text.substr(colon + 1);
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      in.bytes.push_back(static_cast<std::uint8_t>(s[i]));
      continue;
    }
    if (++i == s.size()) throw SimError("bad console input '" + text + "': it ends in a lone backslash");
    switch (s[i]) {
      case 'n': in.bytes.push_back('\n'); break;
      case 'r': in.bytes.push_back('\r'); break;
      case 't': in.bytes.push_back('\t'); break;
      case '\\': in.bytes.push_back('\\'); break;
      case 'x': {
        unsigned long v;
        if (i + 2 >= s.size() || !Unsigned(s.substr(i + 1, 2), v, 16))
          throw SimError("bad console input '" + text + "': \\x needs two hexadecimal digits");
        in.bytes.push_back(static_cast<std::uint8_t>(v));
        i += 2;
        break;
      }
      default: throw SimError("bad console input '" + text + "': unknown escape \\" + std::string(1, s[i]));
    }
  }
  if (in.bytes.empty()) throw SimError("bad console input '" + text + "': no bytes after the time");
  return in;
}

std::array<Spectrum, 3> LoadSpectra(const std::string &path) {
  std::ifstream f(path);
  if (!f) throw SimError(path + ": cannot open the spectra file");
  std::array<Spectrum, 3> out{};
  std::string line;
  unsigned row = 0, number = 0;
  while (std::getline(f, line)) {
    ++number;
    line = Trim(line);
    if (line.empty() || line[0] == '#' || (row == 0 && line.rfind("bin", 0) == 0)) continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, ',');) fields.push_back(Trim(field));
    unsigned long v[4];
    bool ok = fields.size() == 4;
    for (std::size_t k = 0; ok && k < 4; ++k) ok = Unsigned(fields[k], v[k], 0) && (k == 0 || v[k] <= 0xFFFF);
    if (!ok || v[0] != row || row >= 256)
      throw SimError(path + " line " + std::to_string(number) + ": expected '" + std::to_string(row) +
                     ",x,y,z' with values from 0 to 65535");
    for (unsigned axis = 0; axis < 3; ++axis) out[axis][row] = static_cast<std::uint16_t>(v[axis + 1]);
    ++row;
  }
  if (row != 256) throw SimError(path + ": " + std::to_string(row) + " rows of spectra, expected 256");
  return out;
}

void ReplaceFile(const std::string &path, const std::string &what, const std::function<void(std::ostream &)> &write) {
  const std::string tmp = path + ".tmp";
  bool ok;
  {
    std::ofstream f(tmp);
    if (!f) throw SimError(path + ": cannot write the " + what);
    write(f);
    ok = static_cast<bool>(f.flush());
  }
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    std::remove(tmp.c_str());
    throw SimError(path + ": cannot write the " + what + (ec ? ": " + ec.message() : ""));
  }
}

OutputFile::OutputFile(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {
  const std::filesystem::path p(path_);
  std::string pattern = (p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path()) /
                        ("." + p.filename().string() + ".XXXXXX");
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw SimError(path_ + ": cannot write the " + what_ + ": " + std::strerror(errno));
  close(fd);
  tmp_ = pattern;
  out_.open(tmp_, std::ios::binary | std::ios::trunc);
  if (!out_) {
    std::remove(tmp_.c_str());
    throw SimError(path_ + ": cannot write the " + what_);
  }
}

OutputFile::~OutputFile() {
  if (!committed_) std::remove(tmp_.c_str());
}

void OutputFile::commit() {
  out_.flush();
  const bool ok = static_cast<bool>(out_);
  out_.close();
  std::error_code ec;
  if (ok) std::filesystem::rename(tmp_, path_, ec);
  if (!ok || ec) throw SimError(path_ + ": cannot write the " + what_ + (ec ? ": " + ec.message() : ""));
  committed_ = true;
}

void SaveSpectra(const std::string &path, const std::array<std::vector<std::uint32_t>, 3> &axes) {
  ReplaceFile(path, "spectra file", [&](std::ostream &f) {
    f << "bin,x,y,z\n";
    for (std::size_t k = 0; k < 256; ++k) f << k << ',' << axes[0][k] << ',' << axes[1][k] << ',' << axes[2][k] << '\n';
  });
}

std::array<Spectrum, 3> DefaultSpectra() {
  struct Peak {
    double bin, height, width;
  };
  const std::vector<Peak> peaks[3] = {
      {{12, 26000, 1.2}, {24, 9000, 1.4}, {36, 3500, 1.6}, {97, 5200, 2.5}},   // X: shaft and harmonics
      {{18, 21000, 1.1}, {54, 7000, 1.8}, {140, 4300, 3.0}},                   // Y
      {{7, 15000, 0.9}, {43, 11000, 1.5}, {86, 4800, 1.7}, {201, 2600, 4.0}},  // Z
  };
  std::array<Spectrum, 3> out{};
  std::uint32_t seed = 0x2545F491;
  for (unsigned axis = 0; axis < 3; ++axis) {
    for (unsigned k = 0; k < 256; ++k) {
      seed = seed * 1664525u + 1013904223u;  // fixed noise: every run shows the same data
      const double bin = k;
      double v = 180.0 + 420.0 * std::exp(-bin / 40.0) + static_cast<double>(seed >> 24);
      for (const Peak &p : peaks[axis]) v += p.height * std::exp(-0.5 * std::pow((bin - p.bin) / p.width, 2.0));
      out[axis][k] = static_cast<std::uint16_t>(std::min(v, 65535.0));
    }
  }
  return out;
}

}  // namespace varnek
