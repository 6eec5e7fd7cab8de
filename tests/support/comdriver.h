// Test support: the serial driver's globals put back to their values at
// program start, so that each test or fuzz input starts on a fresh driver.
#pragma once

#include "zarnik.h"

inline void ResetComDriver() {
    const WORD standard[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
    for (int i = 0; i < 4; i++) {
        comPortAddr[i] = standard[i];
        comOpened[i] = FALSE;
        comSavedDivisor[i] = 0;
        comSavedLineCtrl[i] = 0;
        comSavedIntEnable[i] = 0;
    }
    comIntPort = 0xFF;
    comOldVector = nullptr;
    comHandler = nullptr;
    comRecvBuffer = nullptr;
    comRecvSize = 0;
    comRecvCount = 0;
    comRecvActive = FALSE;
    comSendBuffer = nullptr;
    comSendSize = 0;
    comSendCount = 0;
    comSendActive = FALSE;
    comStopped = FALSE;
}
