#include "plot.h"

#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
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

struct TempFile {
  std::string path;
  explicit TempFile(const char *suffix) {
    path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/varnek-plot-XXXXXX" + suffix;
    const int fd = mkstemps(path.data(), static_cast<int>(std::char_traits<char>::length(suffix)));
    if (fd < 0) throw SimError("plot: cannot make a temporary file");
    close(fd);
  }
  ~TempFile() { std::remove(path.c_str()); }
};

}  // namespace

void DrawSpectra(const std::string &path, bool svg, bool log_scale, const std::string &title,
                 const std::array<std::vector<std::uint32_t>, 3> &axes) {
  TempFile data(".csv"), script(".gp");
  {
    std::ofstream d(data.path);
    for (std::size_t k = 0; k < 256; ++k) {
      d << k * measure::kBinHz;
      for (const auto &a : axes) d << ',' << std::max<double>(a[k], log_scale ? 1.0 : 0.0) / measure::kCountsPerG;
      d << '\n';
    }
  }
  std::ostringstream gp;
  gp << (svg ? "set terminal svg" : "set terminal pngcairo") << " size " << kPlotWidth << ',' << kPlotHeight
     << " font 'sans,10'\nset output " << Quoted(path) << "\nset datafile separator ','\n"
     << "set multiplot layout 3,1 title " << Quoted(title) << "\n"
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
    gp << "plot " << Quoted(data.path) << " using 1:" << axis + 2 << " with impulses lw 2 lc rgb '" << kColour[axis]
       << "' title '" << kName[axis] << " axis'\nunset label\n";
  }
  gp << "unset multiplot\n";
  std::ofstream(script.path) << gp.str();

  pid_t pid;
  char arg0[] = "gnuplot";
  std::string script_path = script.path;
  char *argv[] = {arg0, script_path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int err = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) throw SimError("plot: cannot run gnuplot (install gnuplot-nox, or give --no-plot)");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw SimError("plot: gnuplot could not draw " + path);
}

}  // namespace varnek
