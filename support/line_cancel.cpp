#include "support/line_cancel.h"

namespace {

thread_local const CancelToken* tLineCancel = nullptr;

}  // namespace

CancelToken CurrentLineCancel() { return tLineCancel != nullptr ? *tLineCancel : CancelToken(); }

bool LineCancelled() { return tLineCancel != nullptr && tLineCancel->Raised(); }

LineCancelScope::LineCancelScope(const CancelToken& token) : saved_(tLineCancel), token_(token) {
  tLineCancel = &token_;
}

LineCancelScope::~LineCancelScope() { tLineCancel = saved_; }

CancelBook::Listing::Listing(CancelBook& book, std::string key, const CancelToken& token) : book_(book) {
  std::lock_guard<std::mutex> hold(book_.mutex_);
  at_ = book_.lines_.emplace(std::move(key), token);
}

CancelBook::Listing::~Listing() {
  std::lock_guard<std::mutex> hold(book_.mutex_);
  book_.lines_.erase(at_);
}

std::size_t CancelBook::Cancel(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::size_t raised = 0;
  for (auto [at, end] = lines_.equal_range(key); at != end; ++at, ++raised) at->second.Raise();
  return raised;
}
