#include "plot.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <sstream>

#include "errors.h"
#include "measure.h"

extern char **environ;

namespace varnek {

namespace {

// A gnuplot string: single quotes, a quote doubled.
std::string Quoted(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("''") : std::string(1, c);
  return q + "'";
}

// The three highest local maxima of an axis, by bin.
std::vector<std::size_t> Peaks(const std::vector<std::uint32_t> &a) {
  std::vector<std::size_t> bins;
  for (std::size_t k = 1; k + 1 < a.size(); ++k)
    if (a[k] > a[k - 1] && a[k] >= a[k + 1] && a[k] > 0) bins.push_back(k);
  std::sort(bins.begin(), bins.end(), [&](std::size_t x, std::size_t y) { return a[x] > a[y]; });
  if (bins.size() > 3) bins.resize(3);
  return bins;
}

// A picture is whole when its format's end is there: PNG's IEND chunk, SVG's closing tag.
bool Whole(const std::string &bytes, bool svg) {
  if (svg) {
    const auto end = bytes.find_last_not_of(" \t\r\n");
    return bytes.find("<svg") != std::string::npos && end != std::string::npos && end >= 5 &&
           bytes.compare(end - 5, 6, "</svg>") == 0;
  }
  static const std::string kSignature = "\x89PNG\r\n\x1a\n", kEnd("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
  return bytes.size() > kSignature.size() + kEnd.size() && bytes.compare(0, kSignature.size(), kSignature) == 0 &&
         bytes.compare(bytes.size() - kEnd.size(), kEnd.size(), kEnd) == 0;
}

}  // namespace

Plotter::Plotter() {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  pid_t pid;
  char arg0[] = "gnuplot";
  char *argv[] = {arg0, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int err = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (err != 0) {
    close(in[1]);
    close(out[0]);
    return;
  }
  pid_ = pid;
  in_ = in[1];
  out_ = out[0];
}

Plotter::~Plotter() { stop(); }

// Ends gnuplot: without a script it reads the end of its input and exits.
void Plotter::stop() {
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  in_ = out_ = -1;
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
  }
  pid_ = -1;
}

void Plotter::draw(OutputFile &out, bool svg, bool log_scale, const std::string &title,
                   const std::array<std::vector<std::uint32_t>, 3> &axes) {
  if (pid_ < 0) throw SimError("plot: cannot run gnuplot (install gnuplot-nox, or give --no-plot)");
  // The data goes as a data block and the picture comes back on gnuplot's output: no temporary files.
  std::ostringstream gp;
  gp << (svg ? "set terminal svg" : "set terminal pngcairo") << " size " << kPlotWidth << ',' << kPlotHeight
     << " font 'sans,10'\nset output\nset datafile separator ','\n$spectra << EOD\n";
  for (std::size_t k = 0; k < 256; ++k) {
    gp << k * measure::kBinHz;
    for (const auto &a : axes) gp << ',' << std::max<double>(a[k], log_scale ? 1.0 : 0.0) / measure::kCountsPerG;
    gp << '\n';
  }
  gp << "EOD\nset multiplot layout 3,1 title " << Quoted(title) << "\n"
     << "set xrange [0:" << 255 * measure::kBinHz << "]\nset xlabel 'frequency (Hz)'\nset ylabel 'amplitude (g)'\n"
     << "set grid\nset key top right\n";
  if (log_scale) gp << "set logscale y\n";
  static const char *const kName[3] = {"X", "Y", "Z"};
  static const char *const kColour[3] = {"#1f77b4", "#d62728", "#2ca02c"};
  for (unsigned axis = 0; axis < 3; ++axis) {
    int label = 1;
    for (std::size_t k : Peaks(axes[axis])) {
      const double g = axes[axis][k] / measure::kCountsPerG;
      gp << "set label " << label++ << " '" << k * measure::kBinHz << " Hz' at " << k * measure::kBinHz << ','
         << g << " offset 1,0.6 font 'sans,9'\n";
    }
    gp << "plot $spectra using 1:" << axis + 2 << " with impulses lw 2 lc rgb '" << kColour[axis] << "' title '"
       << kName[axis] << " axis'\nunset label\n";
  }
  gp << "unset multiplot\nset output\n";
  const std::string script = gp.str();

  // The script fits in the pipe, and gnuplot sends nothing before its last line: all of it goes
  // first, then the picture is read to its end.
  for (std::size_t off = 0; off < script.size();) {
    const ssize_t n = write(in_, script.data() + off, script.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  close(in_);
  in_ = -1;
  char buf[65536];
  bool written = true;
  for (;;) {
    const ssize_t n = read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n && written;) {
      const ssize_t w = write(out.fd(), buf + off, static_cast<std::size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      written = w > 0;
      off += w > 0 ? w : 0;
    }
  }
  stop();
  if (!written || !WIFEXITED(status_) || WEXITSTATUS(status_) != 0 || !Whole(out.read_back(), svg))
    throw SimError(out.path() + ": cannot write the plot: gnuplot could not draw it whole (is the disk full?)");
}

}  // namespace varnek
