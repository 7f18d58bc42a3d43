// The host's version, read once at start-up, and the thresholds by which the rest of the
// plug-in picks an older or a newer way of using the host.
#pragma once

namespace host {

// 0.0 until the host tells its version; then the value it told, which may be NaN.
double HostVersion();
// Asks the host for its version through REALGetRBVersion, when it has that entry.
void ReadHostVersion();

// NaN compares false, so an unknown version takes the path of the oldest hosts.
inline bool HostAtLeast(double threshold) { return HostVersion() >= threshold; }
// Strings are read as text through PluginGetStringData from 2012.0 on.
inline bool HostReadsTextThroughStringData() { return HostAtLeast(2012.0); }
// String bytes as stored come through PluginGetStringData from 2013.0 on.
inline bool HostReadsBytesThroughStringData() { return HostAtLeast(2013.0); }
// Older hosts want a failed REALLockPictureDescription followed by an unlock.
inline bool HostUnlocksFailedPictureLock() { return !HostAtLeast(2012.0); }

}  // namespace host
