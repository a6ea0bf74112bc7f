#include "render/TypingSearch.h"

#include <sched.h>

#include <exception>

#include "media/RenderError.h"
#include "render/FollowedTyping.h"

namespace reelwright {

TypingSearch::TypingSearch(RecordingSession session, std::filesystem::path folder, Done done)
    : thread_([session = std::move(session), folder = std::move(folder), done = std::move(done)](std::stop_token stop) {
          // Idle work only: the playback's decoders and composers, and the desktop, come first.
          sched_param none{};
          sched_setscheduler(0, SCHED_IDLE, &none);
          std::vector<CameraPath::Typing> typing;
          try {
              typing = FollowedTyping::of(session, folder, stop);
          } catch (const OperationCancelled&) {
              return;
          } catch (const std::exception&) {
              // A movie that can't be read has no typing to follow: the camera follows the
              // pointer alone, as without the setting (the export says why, should it come to that).
          }
          if (!stop.stop_requested()) done(std::move(typing));
      }) {}

TypingSearch::~TypingSearch() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace reelwright
