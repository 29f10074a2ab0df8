#include "app/scan/LorvaneScanRun.h"

#include <QFile>
#include <QSocketNotifier>

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "app/scan/LorvaneFolders.h"
#include "app/scan/LorvaneReadAhead.h"
#include "mediainfo/moxError.h"

namespace {

// Ctrl-C, a plain kill and a closed terminal.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t gStopSignal = 0;
// The running walk, stopped from the signal handler itself.
std::atomic<TEnumThread*> gStopCounter{nullptr};
std::atomic<TWorkThread*> gStopWorker{nullptr};
// The write end of the pipe that carries the signal to the event loop's thread; -1 for none.
std::atomic<int> gStopWriter{-1};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<TWorkThread*>::is_always_lock_free,
              "the stop signal's handler must be async-signal-safe");

void OnStopSignal(int signal) {
  const int saved = errno;
  gStopSignal = signal;
  StopScanThreads(gStopCounter.load(), gStopWorker.load());
  if (const int writer = gStopWriter.load(); writer >= 0) {
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(writer, &number, 1);
  }
  errno = saved;
}

void SetStopHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = handler == SIG_DFL ? 0 : SA_RESETHAND | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The most stack a thread starts with under a limit on address space.
constexpr size_t kLimitedStackBytes = 1 << 20;

// Under a limit on address space (ulimit -v), what the threads reserve of it without using it
// would leave too little for the scan: each thread's own malloc arena reserves 64 MiB, and each
// stack the size of the main thread's limit. The threads then share one arena and start on
// smaller stacks; with no such limit nothing changes.
void FitThreadsToAddressSpace() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  ::mallopt(M_ARENA_MAX, 1);
  pthread_attr_t defaults;
  if (pthread_getattr_default_np(&defaults) != 0) return;
  size_t stack = 0;
  if (pthread_attr_getstacksize(&defaults, &stack) == 0 && stack > kLimitedStackBytes &&
      pthread_attr_setstacksize(&defaults, kLimitedStackBytes) == 0)
    pthread_setattr_default_np(&defaults);
  pthread_attr_destroy(&defaults);
}

// Throws EmoxError when the process may open fewer descriptors than a run with a window of
// files needs: such a run would stall waiting for them, or lose its samples for want of a spool.
void RequireDescriptors(int files) {
  const TDescriptorShare share = TDescriptorShare::Now(files);
  if (share.Limit == 0 || share.Limit >= share.Needed) return;
  throw EmoxError("too few file descriptors (ulimit -n " + std::to_string(share.Limit) + "): at least " +
                  std::to_string(share.Needed) + " are needed");
}

}  // namespace

QString OutputFolderProblem(const QString& dir, bool writing) {
  const QByteArray bytes = QFile::encodeName(dir);
  struct stat st {};
  if (::stat(bytes.constData(), &st) != 0)
    return QStringLiteral("output folder not found: %1 (%2)").arg(dir, Reason(errno));
  if (!S_ISDIR(st.st_mode)) return QStringLiteral("output folder is not a folder: %1").arg(dir);
  if (const int error = writing ? ProbeWrite(bytes.toStdString()) : 0; error != 0)
    return QStringLiteral("output folder not writable: %1 (%2)").arg(dir, Reason(error));
  return {};
}

void StartScanThreads(const QString& folder, TWorkOptions options, std::unique_ptr<TEnumThread>& counter,
                      std::unique_ptr<TWorkThread>& worker) {
  sigset_t stops, previous;
  sigemptyset(&stops);
  for (const int signal : kStopSignals) sigaddset(&stops, signal);
  RequireDescriptors(options.ReadAhead);
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  FitThreadsToAddressSpace();
  std::string failure;
  try {
    counter = std::make_unique<TEnumThread>(folder);
    worker = std::make_unique<TWorkThread>(folder, std::move(options));
  } catch (const std::bad_alloc&) {
    failure = "Out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (failure.empty()) return;
  worker.reset();
  counter.reset();
  throw EmoxError("Cannot start a thread: " + failure);
}

void StopScanThreads(TEnumThread* counter, TWorkThread* worker) {
  if (worker != nullptr) worker->Terminate();
  if (counter != nullptr) counter->Terminate();
}

void FinishScanThreads(TEnumThread& counter, TWorkThread& worker) {
  worker.WaitFor();
  counter.Terminate();
  counter.WaitFor();
}

// The pipe from the handler to the event loop's thread.
struct TStopSignals::TNotifier {
  int Reader = -1, Writer = -1;
  std::unique_ptr<QSocketNotifier> Notifier;

  explicit TNotifier(std::function<void(int)> onSignal) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    Reader = ends[0];
    Writer = ends[1];
    Notifier = std::make_unique<QSocketNotifier>(Reader, QSocketNotifier::Read);
    QObject::connect(Notifier.get(), &QSocketNotifier::activated, [this, onSignal = std::move(onSignal)] {
      unsigned char number = 0;
      while (::read(Reader, &number, 1) == 1) onSignal(number);
    });
  }
  ~TNotifier() {
    Notifier.reset();
    for (const int fd : {Reader, Writer})
      if (fd >= 0) ::close(fd);
  }
};

TStopSignals::TStopSignals(std::function<void(int)> onSignal) {
  gStopSignal = 0;
  if (onSignal) {
    notifier_ = std::make_unique<TNotifier>(std::move(onSignal));
    gStopWriter = notifier_->Writer;
  }
  SetStopHandler(OnStopSignal);
}

TStopSignals::~TStopSignals() {
  SetStopHandler(SIG_DFL);
  Watch(nullptr, nullptr);
  gStopWriter = -1;
}

void TStopSignals::Watch(TEnumThread* counter, TWorkThread* worker) {
  gStopCounter = counter;
  gStopWorker = worker;
}

int TStopSignals::Signal() const { return gStopSignal; }

TScanOutcome ScanOutcome(const TWorkThread& worker) {
  TScanOutcome outcome;
  outcome.Failed = worker.HasError;
  outcome.Error = worker.ErrorMessage;
  if (outcome.Failed && !outcome.Error.isEmpty()) outcome.Status = 1;
  outcome.Archive = worker.ArchivePath;
  outcome.Lost = LostSamplesText(worker);
  if (worker.SamplesLost > 0) {
    outcome.AllLost = worker.SamplesStored == 0;
    outcome.Status = 1;
  }
  return outcome;
}
