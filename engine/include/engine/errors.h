#pragma once
// The failure kinds that the platform raises. A failure's message is what().

#include <stdexcept>
#include <string>

namespace engine {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class NullReferenceError : public Error {
 public:
  using Error::Error;
};

class ArgumentOutOfRangeError : public Error {
 public:
  using Error::Error;
};

class NotSupportedError : public Error {
 public:
  using Error::Error;
};

class FormatError : public Error {
 public:
  using Error::Error;
};

class IoError : public Error {
 public:
  using Error::Error;
};

class RequestError : public Error {
 public:
  using Error::Error;
};

class ScriptError : public Error {
 public:
  using Error::Error;
};

// Raised out of every pending wait when the player shuts down, so that
// suspended bodies unwind instead of leaking their frames.
class CancelledError : public Error {
 public:
  CancelledError() : Error("the player shut down while this wait was pending") {}
};

}  // namespace engine
