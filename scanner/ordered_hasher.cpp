#include "scanner/ordered_hasher.h"

#include <openssl/evp.h>

#include <system_error>

#include "platform/streamed_files.h"

namespace {

constexpr std::size_t kReadChunk = 65536;

}  // namespace

struct FileHasher::Context {
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(digest); }
};

FileHasher::FileHasher() : context_(std::make_unique<Context>()), buffer_(kReadChunk) {}
FileHasher::~FileHasher() = default;

bool FileHasher::Hash(const std::string& path, Digest& digest) {
  platform::RegularFileReader file;
  if (file.Open(path, false) != platform::RegularRead::Ok) return false;
  EVP_MD_CTX* context = context_->digest;
  if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) return false;
  for (;;) {
    const long got = file.Read(buffer_.data(), buffer_.size());
    if (got < 0) return false;
    if (got == 0) break;
    if (GivingUp()) return false;
    if (EVP_DigestUpdate(context, buffer_.data(), static_cast<std::size_t>(got)) != 1) return false;
  }
  unsigned length = 0;
  return EVP_DigestFinal_ex(context, digest.data(), &length) == 1 && length == digest.size();
}

bool FileHasher::GivingUp() const {
  return std::chrono::steady_clock::now() >= deadline_ || (giveUp_ != nullptr && giveUp_->load());
}

OrderedHasher::OrderedHasher(int threads, std::chrono::steady_clock::time_point deadline,
                             const std::atomic<bool>* giveUp)
    : deadline_(deadline), giveUp_(giveUp) {
  ownHasher_.GiveUpAt(deadline);
  ownHasher_.GiveUpWhen(giveUp);
  for (int i = 0; i < threads; ++i) {
    try {
      threads_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // the consumer hashes what no thread takes
    }
  }
}

OrderedHasher::~OrderedHasher() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  workArrived_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void OrderedHasher::Add(std::string path, bool hashable) {
  auto entry = std::make_unique<Entry>();
  entry->result.path = std::move(path);
  entry->result.hashable = hashable;
  if (!hashable) entry->state = Entry::State::kDone;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    window_.push_back(std::move(entry));
  }
  if (hashable) workArrived_.notify_one();
}

OrderedHasher::Entry* OrderedHasher::NextWaiting() {
  while (nextToHash_ < window_.size() && window_[nextToHash_]->state != Entry::State::kWaiting) ++nextToHash_;
  return nextToHash_ < window_.size() ? window_[nextToHash_].get() : nullptr;
}

void OrderedHasher::Work() {
  FileHasher hasher;
  hasher.GiveUpAt(deadline_);
  hasher.GiveUpWhen(giveUp_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    Entry* entry = nullptr;
    workArrived_.wait(lock, [&] { return stopping_ || (entry = NextWaiting()) != nullptr; });
    if (stopping_) return;
    entry->state = Entry::State::kHashing;
    lock.unlock();
    Digest digest{};
    const bool hashed = hasher.Hash(entry->result.path, digest);
    lock.lock();
    entry->result.hashed = hashed;
    entry->result.digest = digest;
    entry->state = Entry::State::kDone;
    entryDone_.notify_all();
  }
}

bool OrderedHasher::TakeFront(Result& out, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (window_.empty()) return false;
  Entry* front = window_.front().get();
  if (front->state != Entry::State::kDone) {
    if (!wait) return false;
    if (front->state == Entry::State::kWaiting) {
      front->state = Entry::State::kHashing;
      lock.unlock();
      Digest digest{};
      const bool hashed = ownHasher_.Hash(front->result.path, digest);
      lock.lock();
      front->result.hashed = hashed;
      front->result.digest = digest;
      front->state = Entry::State::kDone;
    }
    entryDone_.wait(lock, [&] { return front->state == Entry::State::kDone; });
  }
  out = std::move(front->result);
  window_.pop_front();
  if (nextToHash_ > 0) --nextToHash_;
  return true;
}

std::size_t OrderedHasher::size() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return window_.size();
}
