#pragma once
// Every setting that the jog window and skyjog keep in the preference store, each declared once
// with its key, kind, default and the values it accepts (support/setting.h). The settings of
// the configuration follow the set-up of the run (sharedSetup); the window's view settings and
// saved frame are always kept per user.
//
// The declarations are constant, made before main, and may be read from any thread.
#include <cstdint>
#include <string>

#include "setting.h"

namespace jog {

inline constexpr double kDefaultStep = 0.1;
inline constexpr double kDefaultMaxStep = 10;
inline constexpr double kDefaultMaxTotal = 60;

// What the settings accept beyond their kind.
bool isConfigurationIndex(const int32_t& index); // 0 (manual) or above
bool isPort(const int32_t& port);                // up to 65535 (0 or below: no server)
bool isUnitSign(const double& sign);             // +1 or -1
bool isPositive(const double& value);            // above 0
bool isRefreshSeconds(const int32_t& seconds);   // 1 to 86400
bool isPositiveOrUnset(const double& value);     // 0 (not set) or above
bool isUnitSignOrUnset(const double& sign);      // 0 (not set), +1 or -1

// zenta-sim's frames, as it writes them by default: 0.25"/px.
inline constexpr double kDefaultPlateScale = 0.25;

namespace settings {

// The configuration chosen: 0 the manual one, i >= 1 element i - 1 of the instrument list.
inline const Setting<int32_t> configuration{.key = "dbe_configuration",
                                            .fallback = 0,
                                            .accepts = isConfigurationIndex,
                                            .acceptsText = "0 (manual) or above"};

// The manual configuration. The host is cut to 127 bytes by its readers (YstringToBuffer).
inline const Setting<std::string> host{.key = "dbe_tcs_host", .fallback = "localhost"};
inline const Setting<int32_t> port{.key = "dbe_tcs_port",
                                   .fallback = 5801,
                                   .accepts = isPort,
                                   .acceptsText = "a port number of at most 65535"};
// Any finite number of degrees: the position angle's sum is wrapped into [-360, 360] anyway.
inline const Setting<double> offset{.key = "dbe_offset", .fallback = -120.0};
inline const Setting<double> elsign{
    .key = "dbe_elsign", .fallback = -1.0, .accepts = isUnitSign, .acceptsText = "+1 or -1"};
inline const Setting<double> parity{
    .key = "dbe_parity", .fallback = 1.0, .accepts = isUnitSign, .acceptsText = "+1 or -1"};
// The limits of the manual configuration; an instrument carries its own.
inline const Setting<double> maxStep{.key = "dbe_maxStep",
                                     .fallback = kDefaultMaxStep,
                                     .accepts = isPositive,
                                     .acceptsText = "a number above 0"};
inline const Setting<double> maxTotal{.key = "dbe_maxTotal",
                                      .fallback = kDefaultMaxTotal,
                                      .accepts = isPositive,
                                      .acceptsText = "a number above 0"};

// The manual configuration's acquisition camera (acquire/AcquireConfig.h): the folder or file of
// its frames, the boresight in FITS pixels, the plate scale (arcseconds per pixel), rotation
// (degrees) and parity of the detector, and its saturation level. 0 stands for "not set" where
// the frame or the configuration has its own: the frame's boresight and saturation, the
// configuration's parity.
inline const Setting<std::string> frames{.key = "dbe_frames", .fallback = ""};
inline const Setting<double> boresightX{.key = "dbe_boresightX",
                                        .fallback = 0,
                                        .accepts = isPositiveOrUnset,
                                        .acceptsText = "a pixel position above 0, or 0 (the "
                                                       "frame's own)"};
inline const Setting<double> boresightY{.key = "dbe_boresightY",
                                        .fallback = 0,
                                        .accepts = isPositiveOrUnset,
                                        .acceptsText = "a pixel position above 0, or 0 (the "
                                                       "frame's own)"};
inline const Setting<double> plateScale{.key = "dbe_plateScale",
                                        .fallback = kDefaultPlateScale,
                                        .accepts = isPositive,
                                        .acceptsText = "a number of arcseconds per pixel above 0"};
inline const Setting<double> detectorRotation{.key = "dbe_detectorRotation", .fallback = 0};
inline const Setting<double> detectorParity{.key = "dbe_detectorParity",
                                            .fallback = 0,
                                            .accepts = isUnitSignOrUnset,
                                            .acceptsText = "+1, -1, or 0 (the configuration's)"};
inline const Setting<double> saturation{.key = "dbe_saturation",
                                        .fallback = 0,
                                        .accepts = isPositiveOrUnset,
                                        .acceptsText = "a level above 0, or 0 (the frame's)"};

// The step remembered for a configuration index ("dbe_step_<index>").
Setting<double> step(int index);

// Whether a move is confirmed by the mount's and the probes' waits after its offset: one choice
// for every configuration, stored as 1 or 0.
inline const Setting<bool> confirmMoves{
    .key = "dbe_confirmMoves", .fallback = true, .asNumber = true};
// Whether a press and an update read the server's target and start a new origin when it
// changed (a slew clears the server's offsets): one choice for every configuration, stored as 1
// or 0. Off, a press sends exactly the lines it sent before the ledger followed the target.
inline const Setting<bool> followTarget{
    .key = "dbe_followTarget", .fallback = true, .asNumber = true};
// Whether a move is refused when its probe drag would take a guider probe out of its patrol
// field (ProbePatrol.h): one choice for every configuration, stored as 1 or 0. Off unless
// turned on, so that a move sends exactly its four lines and no more; off, nothing is checked
// and no probe is read.
inline const Setting<bool> probePatrol{
    .key = "dbe_probePatrol", .fallback = false, .asNumber = true};

// The jog window's, per user: the View menu's toggles, the live refresh with its interval, the
// age at which readings are stale, and the window's saved frame (base64 of its geometry).
inline const Setting<bool> nightVision{
    .key = "dbe_nightVision", .fallback = false, .scope = SettingScope::User};
inline const Setting<bool> compassMarks{
    .key = "dbe_compassMarks", .fallback = true, .scope = SettingScope::User};
inline const Setting<bool> alwaysOnTop{
    .key = "dbe_alwaysOnTop", .fallback = false, .scope = SettingScope::User};
inline const Setting<bool> compassMotion{
    .key = "dbe_compassMotion", .fallback = true, .scope = SettingScope::User};
inline const Setting<bool> liveRefresh{
    .key = "dbe_liveRefresh", .fallback = false, .scope = SettingScope::User};
inline const Setting<int32_t> refreshSeconds{.key = "dbe_refreshSeconds",
                                             .fallback = 10,
                                             .accepts = isRefreshSeconds,
                                             .acceptsText = "a whole number of seconds from 1 "
                                                            "to 86400",
                                             .scope = SettingScope::User};
inline const Setting<double> staleSeconds{.key = "dbe_staleSeconds",
                                          .fallback = 60,
                                          .accepts = isPositive,
                                          .acceptsText = "a number of seconds above 0",
                                          .scope = SettingScope::User};
// Whether the acquisition view is shown with the jog window (View > Acquisition View).
inline const Setting<bool> acquisitionView{
    .key = "dbe_acquisitionView", .fallback = false, .scope = SettingScope::User};
inline const Setting<std::string> windowFrame{
    .key = "dbe_windowFrame", .fallback = "", .scope = SettingScope::User};
// The acquisition view's saved frame, as the jog window's.
inline const Setting<std::string> acquisitionFrame{
    .key = "dbe_acquisitionFrame", .fallback = "", .scope = SettingScope::User};

} // namespace settings

} // namespace jog
