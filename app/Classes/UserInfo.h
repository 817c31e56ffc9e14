// The local app account that is logged in.
#pragma once

#include "ModelObject.h"

namespace orvo::model {

class UserInfo : public ModelObject {
    ORVO_OBJECT(UserInfo, ModelObject)
    ORVO_MODEL_INT(nUserID, NUserID)
    ORVO_MODEL_TEXT(chUserName, ChUserName)
    ORVO_MODEL_TEXT(chPassWord, ChPassWord)
    ORVO_MODEL_INT(nSaveFlag, NSaveFlag)
    ORVO_MODEL_INT(nUserType, NUserType)
    // Skip the login screen at start-up.
    ORVO_MODEL_INT(nAutoLoginFlag, NAutoLoginFlag)
};

}  // namespace orvo::model
