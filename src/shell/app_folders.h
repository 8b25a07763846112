#pragma once
// Folders fixed once at start-up and read by the subsystems afterwards without a
// lock: the Nikon SDK folder ("nikon-sdk" in the resource folder) and the model
// folder ("models" in the data folder). Unset until the setup hook runs.

#include <string>

namespace quorvel::shell {

inline constexpr const char* kNikonSdkFolderName = "nikon-sdk";
inline constexpr const char* kModelFolderName = "models";

// Null while unset.
const std::string* nikon_sdk_folder();
const std::string* model_folder();
// False, and the new value dropped, when the folder is already set.
bool set_nikon_sdk_folder(std::string path);
bool set_model_folder(std::string path);

void reset_app_folders_for_tests();

}  // namespace quorvel::shell
