#pragma once

#include <span>
#include <string>
#include <vector>

/// Running whole sounds through FFmpeg's audio filters (libavfilter). Stateless; any thread.
namespace reelwright::SoundFilter {

/// `samples` (float, `channels` interleaved per frame, `sampleRate` per second) through the
/// filter chain `chain` (FFmpeg's filter-graph syntax, one input and one output, such as
/// "atempo=2,atempo=2"), every sample the chain gives back, in the same layout and rate.
/// Throws `MediaError` when the chain can't be built or fails.
std::vector<float> run(std::span<const float> samples, int channels, int sampleRate, const std::string& chain);

/// The chain that plays a sound `factor` times faster at its own pitch: `atempo` takes 0.5
/// to 2 per instance, so larger factors chain several.
std::string faster(double factor);

/// The level of a sound's steady background noise in dB below full scale: the mean level of
/// its quietest tenth, in 50 ms windows (a voice pauses often enough for that to be the room's
/// hiss). -100 for silence.
double noiseFloor(std::span<const float> samples, int channels, int sampleRate);

/// The chain that takes steady background noise (fans, hiss) at `floor` dB (see `noiseFloor`)
/// out of a voice: FFmpeg's FFT denoiser, told where the noise lies.
std::string quieter(double floor);

}  // namespace reelwright::SoundFilter
