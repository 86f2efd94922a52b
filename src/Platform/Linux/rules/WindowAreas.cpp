#include "rules/WindowAreas.h"

#include <algorithm>

namespace quillfen::platform::linux_desktop {

namespace {

bool empty(const Area& a) {
  return a.width <= 0 || a.height <= 0;
}

// `piece` without `cut`: up to four rectangles (above, below, left, right of the overlap).
void subtract(const Area& piece, const Area& cut, std::vector<Area>& into) {
  const int left = std::max(piece.x, cut.x);
  const int top = std::max(piece.y, cut.y);
  const int right = std::min(piece.x + piece.width, cut.x + cut.width);
  const int bottom = std::min(piece.y + piece.height, cut.y + cut.height);
  if (left >= right || top >= bottom) {
    into.push_back(piece);
    return;
  }
  const int pieceRight = piece.x + piece.width;
  const int pieceBottom = piece.y + piece.height;
  const Area parts[] = {
      {piece.x, piece.y, piece.width, top - piece.y},
      {piece.x, bottom, piece.width, pieceBottom - bottom},
      {piece.x, top, left - piece.x, bottom - top},
      {right, top, pieceRight - right, bottom - top},
  };
  for (const auto& part : parts) {
    if (!empty(part)) {
      into.push_back(part);
    }
  }
}

}  // namespace

std::vector<Area> uncovered(const Area& area, std::span<const Area> above) {
  std::vector<Area> pieces;
  if (empty(area)) {
    return pieces;
  }
  pieces.push_back(area);
  for (const auto& cut : above) {
    if (empty(cut)) {
      continue;
    }
    std::vector<Area> rest;
    for (const auto& piece : pieces) {
      subtract(piece, cut, rest);
    }
    pieces = std::move(rest);
  }
  return pieces;
}

std::vector<Area> visibleParts(std::span<const Area> stack, const std::vector<bool>& hidden) {
  std::vector<Area> parts;
  for (std::size_t i = 0; i < stack.size() && i < hidden.size(); ++i) {
    if (hidden[i]) {
      const auto shown = uncovered(stack[i], stack.first(i));
      parts.insert(parts.end(), shown.begin(), shown.end());
    }
  }
  return parts;
}

}  // namespace quillfen::platform::linux_desktop
