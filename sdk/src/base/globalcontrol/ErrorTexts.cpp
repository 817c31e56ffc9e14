// English texts of the SDK error codes, kept in nine groups one after another
// in one array, followed by the five default helper-library names.
// Generated once from the message table; keep byte for byte (typos, double
// blanks and trailing blanks are part of the texts).
#include "base/globalcontrol/ErrorTexts.h"

#include <cstdint>

namespace netsdk {

// Position alone ties a text to its code; the numbers in the block comments are only a reading
// aid. The groups start at 0, 29, 128, 129, 170, 198, 211, 258 and 261, and the helper names fill
// 272 to 276. A text added or dropped moves every later one, so the base constants and
// kErrorTextCount have to change with it. The static_assert in the header compares the constants
// with each other, not with the strings here: one string too few still compiles and leaves a null
// pointer in the last slot.
const char* const g_ErrorTexts[kErrorTextCount + kDsoNameCount] = {
    // playsdk_error
    /* 500 */ "no error",
    /* 501 */ "input parameter is invalid",
    /* 502 */ "The order of the function to be called is error",
    /* 503 */ "Create multimedia clock failed",
    /* 504 */ "Decode video data failed",
    /* 505 */ "Decode audio data failed",
    /* 506 */ "Allocate memory failed",
    /* 507 */ "Open the file failed",
    /* 508 */ "Create thread or event failed",
    /* 509 */ "Create DirectDraw object failed",
    /* 510 */ "failed when creating off-screen surface",
    /* 511 */ "buffer is overflow",
    /* 512 */ "failed when creating audio device",
    /* 513 */ "Set volume failed",
    /* 514 */ "The function only support play file",
    /* 515 */ "The function only support play stream",
    /* 516 */ "System not support",
    /* 517 */ "No file header",
    /* 518 */ "The version of decoder and encoder is not adapted",
    /* 519 */ "Initialize decoder failed",
    /* 520 */ "The file data is unknown",
    /* 521 */ "Initialize decoder failed",
    /* 522 */ "Blt failed",
    /* 523 */ "Update failed",
    /* 524 */ "openfile error, streamtype is multi",
    /* 525 */ "openfile error, streamtype is video",
    /* 526 */ "JPEG compress error",
    /* 527 */ "Don't support the version of this file",
    /* 528 */ "extract video data failed",
    // netsdk_error
    /* 0 */ "No error",
    /* 1 */ "User name or password error.",
    /* 2 */ "Not authorized to do this operation.",
    /* 3 */ "SDK is not initialized.",
    /* 4 */ "Channel number error. There is no corresponding channel number on the device.",
    /* 5 */ "The number of clients connected to the device has exceeded the max limit.",
    /* 6 */ "Version mismatch. SDK version is not matching with the device.",
    /* 7 */
    "Failed to connect to the device. The device is off-line, or connection timeout caused by "
    "network.",
    /* 8 */ "Failed to send data to the device.",
    /* 9 */ "Failed to receive data from the device.",
    /* 10 */ "Timeout when receiving data from the device.",
    /* 11 */
    "The data sent to the device is illegal, or the data received from the device error.  E.g. The "
    "input data is not supported by the device for remote configuration.",
    /* 12 */ "API calling order error.",
    /* 13 */ "Not authorized for this operation.",
    /* 14 */ "Executing command on the device is timeout.",
    /* 15 */ "Serial port number error. The assigned serial port does not exist on the device.",
    /* 16 */ "Alarm port number error.",
    /* 17 */ "Parameter error. Input or output parameter in the SDK API is NULL.",
    /* 18 */ "Device channel is in exception status.",
    /* 19 */
    "No hard disk on the device, and the operation of recording and hard disk configuration will "
    "fail.",
    /* 20 */
    "Hard disk number error. The assigned hard disk number does not exist during hard disk "
    "management.",
    /* 21 */ "Device hark disk is full.",
    /* 22 */ "Device hard disk error.",
    /* 23 */ "Device does not support this function.",
    /* 24 */ "Device is busy.",
    /* 25 */ "Failed to modify device parameters.",
    /* 26 */ "The inputting password format is not correct.",
    /* 27 */ "Hard disk is formatting, and the operation cannot be done.",
    /* 28 */ "Not enough resource on the device.",
    /* 29 */ "Device operation failed.",
    /* 30 */
    "Failed to collect local audio data or to open audio output during voice talk / broadcasting.",
    /* 31 */ "Voice talk channel on the device has been occupied.",
    /* 32 */ "Time input is not correct.",
    /* 33 */ "There is no selected file for playback.",
    /* 34 */
    "Failed to create a file, during local recording, saving picture, getting configuration file "
    "or downloading record file.",
    /* 35 */
    "Failed to open a file, when importing configuration file, upgrading device or uploading "
    "inquest file. ",
    /* 36 */ "The last operation has not been completed.",
    /* 37 */ "Failed to get the current played time.",
    /* 38 */ "Failed to start playback.",
    /* 39 */ "The file format is not correct.",
    /* 40 */ "File directory error.",
    /* 41 */ "Resource allocation error.",
    /* 42 */
    "Sound adapter mode error. Currently opened sound playing mode does not match with the set "
    "mode.",
    /* 43 */ "Buffer is not enough.",
    /* 44 */ "Create SOCKET error.",
    /* 45 */ "Set SOCKET error.",
    /* 46 */ "The number of login or preview connections has exceeded the SDK limitation.",
    /* 47 */ "User doest not exist. The user ID has been logged out or unavailable.",
    /* 48 */ "Writing FLASH error. Failed to write FLASH during device upgrade.",
    /* 49 */
    "Failed to upgrade device. It is caused by network problem or the language mismatch between "
    "the device and the upgrade file. ",
    /* 50 */ "The decode card has alreadly been initialed.",
    /* 51 */ "Failed to call API of player SDK.",
    /* 52 */ "The number of login user has reached the maximum limit.",
    /* 53 */ "Failed to get the IP address or physical address of local PC.",
    /* 54 */ "This channel hasn't started encoding.",
    /* 55 */ "IP address not match.",
    /* 56 */ "MAC address not match",
    /* 57 */ "The language of upgrading file does not match the language of the device.",
    /* 58 */ "The number of player ports has reached the maximum limit.",
    /* 59 */ "No enough space to backup file in backup device.",
    /* 60 */ "No backup device.",
    /* 61 */
    "The color quality seeting of the picture does not match the requirement, and it should be "
    "limited to 24.",
    /* 62 */ "The dimension is over 128x256.",
    /* 63 */ "The size of picture is over 100K.",
    /* 64 */ "Failed to load player SDK.",
    /* 65 */ "Can not find the function in player SDK.",
    /* 66 */ "Failed to load the library VbSdk.",
    /* 67 */ "Can not find the API in VbSdk.",
    /* 68 */ "Failed to call the API in VbSdk.",
    /* 69 */ "Sound adapter has been monopolized.",
    /* 70 */ "Failed to join to multicast group.",
    /* 71 */ "Failed to create log file directory.",
    /* 72 */ "Failed to bind socket.",
    /* 73 */
    "Socket disconnected. It is caused by network disconnection or destination unreachable.",
    /* 74 */ "The user ID is operating when logout.",
    /* 75 */ "Failed to listen",
    /* 76 */ "Sdk program exception",
    /* 77 */
    "Failed to write file, during local recording, saving picture or downloading record file.",
    /* 78 */ "Failed to format read-only HD.",
    /* 79 */ "This user name already exists in the user configuration structure.",
    /* 80 */ "Device type does not match when import configuration.",
    /* 81 */ "Language does not match when import configuration.",
    /* 82 */ "Software version does not match when import configuration.",
    /* 83 */ "IP channel is not on-line when previewing.",
    /* 84 */ "Load ZodedeRodadUviviv.dll failed.",
    /* 85 */ "Load VodovoDerurevaz.dll failed",
    /* 86 */ "Exceeds maximum number of connected IP channels.",
    /* 87 */ "add label or other operation reach the maximum number",
    /* 88 */
    "Image intensifier, parameter mode error. This error may occur when client sets software or "
    "hardware parameters. ",
    /* 89 */ "Video integrated platform or code splitter is offline.",
    /* 90 */ "Device is backing up.",
    /* 91 */ "Channel not support.",
    /* 92 */ "Calibrate line is invalid.",
    /* 93 */ "Cancel calibrate conflict.",
    /* 94 */ "Calibrate point is out of range.",
    /* 95 */ "Filter rect is invalid.",
    /* 96 */ "The device doesn't register to the DDNS.",
    /* 97 */ "DDNS internal error.",
    /* 98 */ "This function don't support this OS.",
    // general_error
    /* 150 */ "The same alias name was used on the DDNS.",
    // raid_error
    /* 200 */ "Existing name.",
    /* 201 */ "Number of arrays has reached its limit.",
    /* 202 */ "Number of virtual disks  has reached its limit.",
    /* 203 */ "Virtual disk slot is full.",
    /* 204 */ "Physical disk for rebuilding array is with error status.",
    /* 205 */ "Physical disk for rebuilding array is specified as spare drive.",
    /* 206 */ "Physical disk for rebuilding array is not idle.",
    /* 207 */ "Unable to migrate from the current array type to the new array type.",
    /* 208 */ "The migration operation has been paused.",
    /* 209 */ "The migration operation has been cancelled.",
    /* 210 */ "Operation failed! Please delete the virtual disk existed in the array first.",
    /* 211 */ "Target physical disk is part of the virtual disk and is functional.",
    /* 212 */ "Specified physical disk is assigned to a virtual disk.",
    /* 213 */ "Number of physical disks doesn't fit the specified RAID level.",
    /* 214 */ "Specified virtual disk is functional.",
    /* 215 */ "BGA is running.",
    /* 216 */ "Can not create virtual disk with ATAPI drive.",
    /* 217 */ "Migration is not necessary.",
    /* 218 */ "Physical disks are not of the same type.",
    /* 219 */ "No virtual disk exist on the specified array.",
    /* 220 */ "Disk space is too small to be assigned as spare drive.",
    /* 221 */ "Disk is already assigned as a spare drive for an array.",
    /* 222 */ "Disk is missing from an array.",
    /* 223 */ "Name is empty.",
    /* 224 */ "Input param is wrong.",
    /* 225 */ "Physics disk is not available",
    /* 226 */ "Array is not available.",
    /* 227 */ "Physics disk number is wrong.",
    /* 228 */ "Virtual disk is small .",
    /* 229 */ "Raid No exist.",
    /* 230 */ "Operation not support .",
    /* 231 */ "Raid is not functional.",
    /* 232 */ "Virtual disk device node is no exist.",
    /* 233 */ "Slot is exceed.",
    /* 234 */ "Virtual disk is not exist in array.",
    /* 235 */ "Virtual disk slot is invalid.",
    /* 236 */ "Physics disk is no enough space.",
    /* 237 */ "Only functional raid can move",
    /* 238 */ "Array is no enough space.",
    /* 239 */ "Pull disk or scan array is processing.",
    /* 240 */ "Not support 16T.",
    // vca_error
    /* 300 */ "Configuration ID is illegal.",
    /* 301 */ "Polygon does not match requirement.",
    /* 302 */ "Rule parameter is illegal.",
    /* 303 */ "Configuration conflict.",
    /* 304 */ "Calibration not ready.",
    /* 305 */ "Camera parameter is illegal.",
    /* 306 */ "Not tilt enough, not fit to calibrate.",
    /* 307 */ "Calibration error.",
    /* 308 */ "Failed to calculate camera calibration parameter.",
    /* 309 */ "The input calibrating line exceeds the external rectangle sample.",
    /* 310 */ "Enter rule not ready.",
    /* 311 */
    "It does not include lane in the traffic event rule (especial for traffic jam or driving "
    "against the traffic).",
    /* 312 */ "Lane not ready.",
    /* 313 */ "There are two different directions in event rule.",
    /* 314 */ "The lane conflicts with the data rule. ",
    /* 315 */ "Event type is not support.",
    /* 316 */ "Lane has not direction.",
    /* 317 */ "Size filter is error.",
    /* 318 */ "Picture of feature point location has not face.",
    /* 319 */ "Picture of feature point location is too small.",
    /* 320 */ "Picture of single detect has not face.",
    /* 321 */ "Face is too small when modeling.",
    /* 322 */ "Face quality is too bad when modeling.",
    /* 323 */ "Key parameter is error.",
    /* 324 */ "Calibrate data is error.",
    /* 325 */ "Disable calibrate has failed.",
    /* 326 */ "Filter scale is out range.",
    /* 327 */ "Region is too big.",
    // qossdk_error
    /* 700 */ "no error",
    /* 699 */ "qos error",
    /* 698 */ "invalid arguments",
    /* 697 */ "session net found",
    /* 696 */ "lib not initialized",
    /* 695 */ "outtofmem",
    /* 690 */ "packet unknow",
    /* 689 */ "packet version error",
    /* 688 */ "packet length error",
    /* 687 */ "packet too big",
    /* 680 */ "schedparams invalid bandwidth",
    /* 679 */ "schedparams bad fraction",
    /* 678 */ "schedparams bad minimum interval",
    // rtsp_error
    /* 400 */ "RTSP no error.",
    /* 401 */ "RTSP no authorization.",
    /* 402 */ "RTSP alloc resource fail.",
    /* 403 */ "RTSP parameter error.",
    /* 404 */ "RTSP no defined..",
    /* 405 */ "RTSP no defined.",
    /* 406 */ "RTSP user force stop.",
    /* 407 */ "RTSP port getting error.",
    /* 408 */ "RTSP no defined.",
    /* 409 */ "RTSP no defined.",
    /* 410 */ "rtsp DECRIBE communicate error.",
    /* 411 */ "Sending RTSP DECRIBE is timeout.",
    /* 412 */ "Failed to send RTSP DECRIBE.",
    /* 413 */ "Receiving RTSP DECRIBE is timeout.",
    /* 414 */ "Receiving data of RTSP DECRIBE error.",
    /* 415 */ "Failed to receive RTSP DECRIBE.",
    /* 416 */ "RTSP DECRIBE device returns the error that values 401 or 501.",
    /* 417 */ "RTSP no defined.",
    /* 418 */ "RTSP no defined.",
    /* 419 */ "RTSP no defined.",
    /* 420 */ "RTSP no defined.",
    /* 421 */ "Sending RTSP SETUP is timeout.",
    /* 422 */ "Sending RTSP SETUP error.",
    /* 423 */ "Receiving RTSP SETUP is timeout.",
    /* 424 */ "Receiving data of RTSP SETUP error.",
    /* 425 */ "Failed to receive RTSP SETUP.",
    /* 426 */
    "RTSP SETUP device returns the error that values 401 or 501. It exceeds the max connection "
    "number.",
    /* 427 */ "RTSP no defined.",
    /* 428 */ "RTSP no defined.",
    /* 429 */ "RTSP no defined.",
    /* 430 */ "RTSP no defined.",
    /* 431 */ "Sending RTSP PLAY is timeout.",
    /* 432 */ "Sending RTSP PLAY error.",
    /* 433 */ "Receiving RTSP PLAY is timeout.",
    /* 434 */ "Receiving data of RTSP PLAY error.",
    /* 435 */ "Failed to receive RTSP PLAY.",
    /* 436 */ "RTSP PLAY device returns the error that values 401 or 501.",
    /* 437 */ "RTSP no defined.",
    /* 438 */ "RTSP no defined.",
    /* 439 */ "RTSP no defined.",
    /* 440 */ "RTSP no defined.",
    /* 441 */ "Sending RTSP TEARDOWN is timeout.",
    /* 442 */ "Sending RTSP TEARDOWN error.",
    /* 443 */ "Receiving RTSP TEARDOWN is timeout.",
    /* 444 */ "Receiving data of RTSP TEARDOWN error.",
    /* 445 */ "Failed to receive RTSP TEARDOWN.",
    /* 446 */ "RTSP TEARDOWN device returns the error that values 401 or 501.",
    // nvr_dvr_dvs_error
    /* 800 */ "Over the ability of the device network.",
    /* 801 */ "Can't lock because the file being record.",
    /* 802 */ "Can't format little disk.",
    // screen_error
    /* 901 */ "screen win index error",
    /* 902 */ "screen win layer error",
    /* 903 */ "screen win blk num error",
    /* 904 */ "screen output resolution error",
    /* 905 */ "screen layout error",
    /* 906 */ "screen input resolution error",
    /* 907 */ "sub device is off-line",
    /* 908 */ "no free decode channel",
    /* 909 */ "no enough resource for openning window",
    /* 910 */ "operate order error",
    /* 911 */ "plan is playing error",
    // default helper-library names (player, hardware decoding, stream
    // conversion, stream transport client, QoS)
    "libOrvoPlayer.so",
    "libOrvoHardwareDecode.so",
    "libOrvoStreamConvert.so",
    "libZodedeRodadUviviv.so",
    "libOrvoQos.so",
};

// Turns a code into an array position by finding its number range and adding the distance from the
// start of that range to the base of the group. The result is never null and points to static
// text, so the caller must neither free nor change it, and it stays valid for the life of the
// process. No lock is needed because the array is constant. GlobalCtrlInstance::GetLastErrorMsg
// passes the last error of the calling thread through here.
const char* GetErrorMsg(uint32_t code) noexcept {
    // Each branch that goes on to the array access sets this position; the last branch returns
    // instead, so the starting 0 is never used as an answer for an unknown code. Without that
    // return an unknown code would read as the text of 500.
    size_t pos = 0;
    // The code is unsigned, so there is no lower bound to test, and a negative number converted by
    // a caller becomes a huge value that ends in the last branch. The ranges do not overlap, so
    // the order of the tests does not change any result; it need not follow the order of the
    // groups in the array, where the texts of 500 to 528 come first.
    if (code <= 98) {
        // This group has no gaps, so the code itself is the distance from the base. Code 17 gives
        // 29 + 17 = 46, the text "Parameter error. Input or output parameter in the SDK API is
        // NULL.", and code 98 gives 127, the last position before the next group.
        pos = kNetSdkBase + code;
    } else if (code == 150) {
        // The group holds a single text, so the base is the position itself: 29 + 99 = 128. A
        // second code for this group would need a distance from 150 here, and each base after this
        // one would move up by one.
        pos = kGeneralBase;
    } else if (code >= 200 && code <= 240) {
        // The range starts at 200, which has to be taken off first. Code 200 gives 129, code 224
        // gives 129 + 24 = 153 ("Input param is wrong.") and code 240 gives 169, right before the
        // next group at 170.
        pos = kRaidBase + (code - 200);
    } else if (code >= 300 && code <= 327) {
        // Code 300 gives 170, code 312 gives 170 + 12 = 182 ("Lane not ready.") and code 327 gives
        // 197. The upper limit in the test must match the number of texts: letting 328 through
        // would return the "no error" text that opens the next group at 198.
        pos = kVcaBase + (code - 300);
    } else if (code >= 400 && code <= 446) {
        // The codes run without a gap because the unused numbers have a text of their own ("RTSP
        // no defined."). Those fillers must stay, or the codes after them would get the wrong
        // text. Code 400 gives 211, code 421 gives 211 + 21 = 232 ("Sending RTSP SETUP is
        // timeout.") and code 446 gives 257.
        pos = kRtspBase + (code - 400);
    } else if (code >= 500 && code <= 528) {
        // The base is 0, so the distance from 500 is already the position: code 511 gives 11
        // ("buffer is overflow") and code 528 gives 28, the last one before the text of code 0 at
        // 29.
        pos = kPlaySdkBase + (code - 500);
    } else if (code >= 695 && code <= 700) {
        // The texts of this group stand in falling order of their codes, so the code is taken from
        // the top value instead of the other way round. Code 700 gives 198, code 698 gives 198 + 2
        // = 200 ("invalid arguments") and code 695 gives 203.
        pos = kQosBase + (700 - code);
    } else if (code >= 687 && code <= 690) {
        // The codes 691 to 694 have no text and take no room in the array, so this run follows
        // directly on the six texts from 700 to 695. Code 690 must therefore have distance 6,
        // which is why 696 is the number to subtract from. Code 688 gives 198 + 8 = 206 ("packet
        // length error") and code 687 gives 207.
        pos = kQosBase + (696 - code);
    } else if (code >= 678 && code <= 680) {
        // The same closing of a gap for 681 to 686: ten texts of the group come before code 680,
        // so it needs distance 10 and the code is taken from 690. Code 680 gives 208, code 679
        // gives 209 ("schedparams bad fraction") and code 678 gives 210, the last of the 13 texts
        // in this group.
        pos = kQosBase + (690 - code);
    } else if (code >= 800 && code <= 802) {
        // Code 800 gives 258, code 801 gives 259 and code 802 gives 260. With only three texts,
        // 803 would already run into the next group.
        pos = kNvrBase + (code - 800);
    } else if (code >= 901 && code <= 911) {
        // This group counts from 901, so 900 is an unknown code. Code 901 gives 261, code 907
        // gives 261 + 6 = 267 ("sub device is off-line") and code 911 gives 271, the last error
        // text of the array.
        pos = kScreenBase + (code - 901);
    } else {
        // Reached for the gaps between the ranges, such as 99 to 149, 151 to 199, 681 to 686 or
        // 691 to 694, and for everything above 911. The text is a literal outside the array, so it
        // has no position and the array can change without touching it.
        return "Unknown Error";
    }
    // The position is between 0 and 271 here, since each branch is bounded by the first and last
    // code of its group. The helper-library names from 272 on are thus never handed out as a
    // message; GlobalCtrlInstance::InitSDK reads them directly. Anyone widening a range has to
    // keep this bound, as there is no further check before the access.
    return g_ErrorTexts[pos];
}

}  // namespace netsdk
