#pragma once
#include <exception>
#include <string>

// The one failure type of the reader and the walkers: a message text; an empty message is
// the silent abort of a stop request.
class EmoxError : public std::exception {
public:
  explicit EmoxError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const { return message_; }
  bool IsAbort() const { return message_.empty(); }

private:
  std::string message_;
};

inline constexpr const char* kStreamReadError = "Stream read error";
