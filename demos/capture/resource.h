// The image capture tool's resources: menu command ids, control ids and texts.
#pragma once

// Menu commands.
inline constexpr int kCmdAppExit = 57665;
inline constexpr int kCmdAppAbout = 57664;
inline constexpr int kCmdOutputImageFile = 32776;
inline constexpr int kCmd250Dpi = 32772;
inline constexpr int kCmd375Dpi = 32773;
inline constexpr int kCmd500Dpi = 32774;
inline constexpr int kCmd1000Dpi = 32775;

// The frame's panes and the capture panel's controls.
inline constexpr int kIdStatusBar = 59393;
inline constexpr int kIdStartAcquire = 23455;
inline constexpr int kIdCancel = 23456;
inline constexpr int kIdFingerprintWindow = 4;

inline constexpr const char* kAppTitle = "WGImageCapture";
