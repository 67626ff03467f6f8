#pragma once
// A copied picture holds the X clipboard from the moment of the copy, before
// its PNG is made: a program that asks for the picture meanwhile gets its
// answer once the PNG is there, not what the clipboard held before. Served
// from an X connection, a window and a thread of its own, so that neither the
// frames nor a slow requestor wait on each other; a large PNG goes out in the
// clipboard's incremental transfers.

#include <cstdint>
#include <memory>
#include <vector>

namespace brelva::platform {

// Opens the holder's connection on a thread of its own, so that the first
// copy's claim finds it ready. Any thread.
void prepare_clipboard_holder();

// Takes the clipboard for a picture whose PNG is still being made; true once
// the selection holder owns it (false where there is no X display). UI thread.
bool claim_clipboard_for_image();

// The PNG for the last claim: the requests held for it are answered with it,
// and later ones until another owner takes the clipboard. Returns once the
// held requests have their answers under way. Any thread.
void offer_claimed_image(std::shared_ptr<const std::vector<std::uint8_t>> png);

// Whether the selection holder still owns the clipboard (no other program
// took it since the claim). Any thread.
bool claimed_clipboard_held();

}  // namespace brelva::platform
