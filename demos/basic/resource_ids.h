// The numbers of the demo's commands and controls: menu items by command id, dialog controls
// and child windows by control id (their object names).
#pragma once

inline constexpr int kCmdExit = 40001;
inline constexpr int kCmdEnroll = 40002;
inline constexpr int kCmdIdentify = 40003;
inline constexpr int kCmdValidateId = 40004;
inline constexpr int kCmdValidateFinger = 40005;
inline constexpr int kCmdInitialize = 40006;
inline constexpr int kCmdOpenStream = 40007;
inline constexpr int kCmdCloseStream = 40008;
inline constexpr int kCmdTerminate = 40009;
inline constexpr int kCmdAbout = 40010;
inline constexpr int kCmdSetUserId = 40012;
inline constexpr int kCmdShowImageState = 40013;
inline constexpr int kCmdSetImageSize = 40014;
inline constexpr int kCmdDemoStreaming = 40016;
inline constexpr int kCmdDeleteUser = 40017;
inline constexpr int kCmdListUsers = 40018;

inline constexpr int kIdImageStateWnd = 1;
inline constexpr int kIdUserIdEdit = 1000;
inline constexpr int kIdDisplayNameEdit = 1001;
inline constexpr int kIdSize250 = 1002;
inline constexpr int kIdSize375 = 1003;
inline constexpr int kIdSize500 = 1004;
inline constexpr int kIdSize1000 = 1005;
inline constexpr int kIdUserList = 1006;
