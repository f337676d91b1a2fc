#include "platform/sound.h"

#if QUORLINK_ALSA
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#endif
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quorlink {

namespace {

constexpr int kTimerHz = 1193180;  // the PC speaker's timer input
constexpr int16_t kAmplitude = 6000;

// The beeper of a Linux virtual console.
class ConsoleBeeper : public Speaker {
 public:
  explicit ConsoleBeeper(int fd) : fd_(fd) {}
  ~ConsoleBeeper() override {
    StopTone();
    close(fd_);
  }
  void StartTone(int hertz) override {
    if (hertz >= kLowestTone) ioctl(fd_, KIOCSOUND, kTimerHz / hertz);
  }
  void StopTone() override { ioctl(fd_, KIOCSOUND, 0); }

 private:
  int fd_;
};

bool IsVirtualConsole(int fd) {
  char type = 0;
  return fd >= 0 && ioctl(fd, KDGKBTYPE, &type) == 0;
}

// A descriptor on which the beeper answers, when the program runs on a
// virtual console: its own terminal, else the system console.
int OpenConsoleBeeper() {
  for (int fd : {0, 1, 2}) {
    if (!IsVirtualConsole(fd)) continue;
    int own = dup(fd);
    if (own >= 0 && ioctl(own, KIOCSOUND, 0) == 0) return own;
    if (own >= 0) close(own);
    int console = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (console >= 0 && ioctl(console, KIOCSOUND, 0) == 0) return console;
    if (console >= 0) close(console);
    return -1;
  }
  return -1;
}

#if QUORLINK_ALSA
constexpr int kSampleRate = 48000;
constexpr int kPeriodFrames = 480;  // 10 ms per write
constexpr unsigned kLatencyUs = 40000;
constexpr auto kIdleClose = std::chrono::seconds(1);

// The few functions of the sound library, loaded when a tone is first
// needed, so that a machine without it runs as well.
struct AlsaLibrary {
  decltype(&snd_pcm_open) open = nullptr;
  decltype(&snd_pcm_set_params) setParams = nullptr;
  decltype(&snd_pcm_writei) writei = nullptr;
  decltype(&snd_pcm_recover) recover = nullptr;
  decltype(&snd_pcm_drain) drain = nullptr;
  decltype(&snd_pcm_close) close = nullptr;
  decltype(&snd_lib_error_set_handler) setErrorHandler = nullptr;

  bool Load() {
    void* lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return false;
    auto get = [lib](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
      return fn != nullptr;
    };
    return get(open, "snd_pcm_open") && get(setParams, "snd_pcm_set_params") &&
           get(writei, "snd_pcm_writei") && get(recover, "snd_pcm_recover") &&
           get(drain, "snd_pcm_drain") && get(close, "snd_pcm_close") &&
           get(setErrorHandler, "snd_lib_error_set_handler");
  }
};

void QuietAlsaErrors(const char*, int, const char*, int, const char*, ...) {}

// Standard error pointed at /dev/null for the life of the object: some
// sound plugins print their complaints there directly.
class StderrSilenced {
 public:
  StderrSilenced() : saved_(dup(2)) {
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~StderrSilenced() {
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }

 private:
  int saved_;
};

// A square wave through the default sound device, written by a thread of
// its own while a tone sounds; the device is closed again after a second
// of silence.
class AlsaSquareWave : public Speaker {
 public:
  explicit AlsaSquareWave(const AlsaLibrary& alsa) : alsa_(alsa) {}
  ~AlsaSquareWave() override {
    hertz_ = 0;
    quit_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // False when no device could be opened.
  bool Open() {
    StderrSilenced quiet;
    snd_pcm_t* pcm = nullptr;
    if (alsa_.open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
    if (alsa_.setParams(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, kSampleRate, 1,
                        kLatencyUs) < 0) {
      alsa_.close(pcm);
      return false;
    }
    pcm_ = pcm;
    return true;
  }

  void StartTone(int hertz) override {
    if (hertz < kLowestTone) return;
    std::lock_guard<std::mutex> lock(mutex_);
    hertz_ = hertz;
    if (running_) return;
    // A thread that closed the device has nothing left to do but return.
    if (thread_.joinable()) thread_.join();
    if (pcm_ == nullptr && !Open()) return;
    running_ = true;
    thread_ = std::thread([this] { Play(); });
  }

  void StopTone() override { hertz_ = 0; }

 private:
  void Play() {
    std::vector<int16_t> samples(kPeriodFrames);
    int64_t phase = 0;
    auto lastTone = std::chrono::steady_clock::now();
    bool deviceFailed = false;
    for (;;) {
      int hertz = hertz_;
      auto now = std::chrono::steady_clock::now();
      if (hertz != 0) lastTone = now;
      if (quit_ || deviceFailed || now - lastTone > kIdleClose) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A tone asked for meanwhile keeps the device open.
        if (!quit_ && !deviceFailed && hertz_ != 0) continue;
        alsa_.drain(pcm_);
        alsa_.close(pcm_);
        pcm_ = nullptr;
        running_ = false;
        return;
      }
      FillSquareWave(samples.data(), samples.size(), hertz, kSampleRate, phase);
      snd_pcm_sframes_t n = alsa_.writei(pcm_, samples.data(), samples.size());
      deviceFailed = n < 0 && alsa_.recover(pcm_, static_cast<int>(n), 1) < 0;
    }
  }

  const AlsaLibrary& alsa_;
  snd_pcm_t* pcm_ = nullptr;
  std::atomic<int> hertz_{0};
  std::atomic<bool> quit_{false};
  std::atomic<bool> running_{false};
  std::mutex mutex_;  // opening and closing the device
  std::thread thread_;
};

// The square wave, when the sound library loads and a device opens.
std::unique_ptr<Speaker> OpenSquareWave(AlsaLibrary& alsa) {
  if (!alsa.Load()) return nullptr;
  alsa.setErrorHandler(QuietAlsaErrors);
  auto wave = std::make_unique<AlsaSquareWave>(alsa);
  if (!wave->Open()) return nullptr;
  return wave;
}
#else
struct AlsaLibrary {};  // built without the sound library's headers
std::unique_ptr<Speaker> OpenSquareWave(AlsaLibrary&) { return nullptr; }
#endif  // QUORLINK_ALSA

// Chooses the back end when the first tone is asked for.
class SystemSpeakerImpl : public Speaker {
 public:
  void StartTone(int hertz) override {
    if (hertz < kLowestTone) return;
    Choose();
    chosen_->StartTone(hertz);
  }
  void StopTone() override {
    if (chosen_ != nullptr) chosen_->StopTone();
  }

 private:
  void Choose() {
    if (chosen_ != nullptr) return;
    int fd = OpenConsoleBeeper();
    if (fd >= 0) {
      backend_ = std::make_unique<ConsoleBeeper>(fd);
    } else {
      backend_ = OpenSquareWave(alsa_);
    }
    chosen_ = backend_ ? backend_.get() : &silent_;
  }

  AlsaLibrary alsa_;
  std::unique_ptr<Speaker> backend_;
  SilentSpeaker silent_;
  Speaker* chosen_ = nullptr;
};

}  // namespace

void FillSquareWave(int16_t* samples, size_t count, int hertz, int rate, int64_t& phase) {
  for (size_t i = 0; i < count; ++i) {
    if (hertz <= 0) {
      samples[i] = 0;
      continue;
    }
    // phase counts rate-ths of a period: high in the first half.
    samples[i] = phase * 2 < rate ? kAmplitude : static_cast<int16_t>(-kAmplitude);
    phase = (phase + hertz) % rate;
  }
}

Speaker& SystemSpeaker() {
  static SystemSpeakerImpl speaker;
  return speaker;
}

}  // namespace quorlink
