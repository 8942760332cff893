// The extended demo's resources: menu command ids, control ids, texts.
#pragma once

// Menu commands.
inline constexpr int kCmdAppExit = 57665;
inline constexpr int kCmdEnrollPolled = 32771;
inline constexpr int kCmdEnrollCallback = 32772;
inline constexpr int kCmdMatchPolled = 32773;
inline constexpr int kCmdMatchCallback = 32774;
inline constexpr int kCmdMatchReducedPolled = 32776;
inline constexpr int kCmdMatchReducedCallback = 32777;

// The main frame's controls.
inline constexpr int kIdStatusBox = 101;
inline constexpr int kIdPromptBox = 102;
inline constexpr int kIdFingerprintView = 103;

inline constexpr const char* kAppTitle = "WGServicesAPIDemo";
