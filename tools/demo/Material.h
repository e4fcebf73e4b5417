// The layout of the demo's music that its three users share: make_material
// writes it, the demo names its sections on the timeline, the demo's test
// finds them by pitch in the render.
#pragma once

namespace vsdemo {

constexpr int kRate = 44100;

constexpr long framesOf(double seconds) { return static_cast<long>(seconds * kRate + 0.5); }

// intro-loop.ogg: an intro, a loop of two notes and an ending, a pitch for
// each. Every note holds whole cycles and starts at a zero crossing, so the
// wave is unbroken where the notes change and where a pass jumps from the
// loop's end back to its start. The file carries the loop as LOOPSTART and
// LOOPLENGTH comments; played with kPiecePasses passes at pause 0 it is heard
// as the intro, the loop kPiecePasses times and the ending.
constexpr double kIntroSeconds = 0.4;
constexpr double kNoteSeconds = 0.3; // each of the loop's two notes
constexpr double kLoopSeconds = 2 * kNoteSeconds;
constexpr double kEndingSeconds = 0.4;
constexpr double kIntroHz = 550;
constexpr double kLoopHz[2] = {660, 770};
constexpr double kEndingHz = 880;
constexpr int kPiecePasses = 3;
constexpr double kPieceHeard = kIntroSeconds + kPiecePasses * kLoopSeconds + kEndingSeconds;
// intro-loop.wav: the same piece as a WAV whose smpl chunk holds the loop,
// played with as many passes and this pause between them.
constexpr int kWavPiecePauseMs = 300;

// flow-a.ogg and flow-b.ogg: the tracks of a playlist that the demo plays with
// a track interval of 0, each of whole cycles, with no fade at either end, so
// that the change from one to the other is as sharp as one note to the next.
constexpr double kFlowSeconds = 0.8;
constexpr double kFlowHz[2] = {370, 490};

} // namespace vsdemo
