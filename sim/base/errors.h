#pragma once

#include <stdexcept>
#include <string>

namespace varnek {

// A problem the user can act on; its message is one line, fit for the tool's edge.
class SimError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace varnek
