#pragma once

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QSize>

namespace reelwright {

/// The floating toolbar window's size in device-independent pixels; the bar it draws is
/// smaller and centred in it, the rest is transparent.
inline constexpr QSize toolbarWindowSize{420, 96};

/// How far the toolbar window's lower edge stays above the bottom of the screen's
/// available area (above a bottom panel, not over it).
inline constexpr int toolbarBottomMargin = 24;

/// Where the toolbar window's top-left corner goes on a screen whose available area
/// (without panels and docks) is `available`: centred horizontally, its lower edge
/// `toolbarBottomMargin` above the area's bottom. Example: available 0,0 1920×1050 and a
/// 420×96 window give (750, 930).
QPoint toolbarOrigin(const QRect& available, const QSize& window = toolbarWindowSize);

/// The pixels of the capsule `bar` (window pixels; its ends half circles of half its
/// height), a row at a time: the shape a window takes where nothing blends its translucent
/// corners. A pixel belongs when its centre lies inside. Empty for an empty `bar`.
QRegion capsuleRegion(const QRectF& bar);

}  // namespace reelwright
