#pragma once
// Link-layer enumerations that appear in the SDK's device-discovery signatures. Only the names are
// mirrored; code must not rely on their numeric values.

typedef enum {
  X_LINK_ANY_STATE = 0,
  X_LINK_BOOTED,
  X_LINK_UNBOOTED,
  X_LINK_BOOTLOADER,
  X_LINK_FLASH_BOOTED,
  X_LINK_BOOTED_NON_EXCLUSIVE = X_LINK_FLASH_BOOTED + 1,
} XLinkDeviceState_t;

typedef enum {
  X_LINK_USB_VSC = 0,
  X_LINK_USB_CDC,
  X_LINK_PCIE,
  X_LINK_IPC,
  X_LINK_TCP_IP,
  X_LINK_NMB_OF_PROTOCOLS,
  X_LINK_ANY_PROTOCOL
} XLinkProtocol_t;

typedef enum {
  X_LINK_ANY_PLATFORM = 0,
  X_LINK_MYRIAD_2 = 2450,
  X_LINK_MYRIAD_X = 2480
} XLinkPlatform_t;

typedef enum {
  X_LINK_SUCCESS = 0,
  X_LINK_ALREADY_OPEN,
  X_LINK_COMMUNICATION_NOT_OPEN,
  X_LINK_COMMUNICATION_FAIL,
  X_LINK_COMMUNICATION_UNKNOWN_ERROR,
  X_LINK_DEVICE_NOT_FOUND,
  X_LINK_TIMEOUT,
  X_LINK_ERROR,
  X_LINK_OUT_OF_MEMORY,
  X_LINK_INSUFFICIENT_PERMISSIONS,
  X_LINK_DEVICE_ALREADY_IN_USE,
  X_LINK_NOT_IMPLEMENTED,
  X_LINK_INIT_USB_ERROR,
} XLinkError_t;

/// Descriptor of one device as the link layer finds it.
typedef struct {
  XLinkProtocol_t protocol;
  XLinkPlatform_t platform;
  char name[64];
  XLinkDeviceState_t state;
  char mxid[32];
  XLinkError_t status;
  int nameHintOnly;
} deviceDesc_t;
