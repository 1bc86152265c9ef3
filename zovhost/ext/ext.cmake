# The host extensions (ext/): REST over libcurl, JSON over RapidJSON (header-only), character
# classes and text over ICU (already linked through the codec).
find_package(CURL REQUIRED)
find_path(RAPIDJSON_INCLUDE_DIR rapidjson/reader.h REQUIRED)
target_include_directories(zovhost_core SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIR})
target_link_libraries(zovhost_core PRIVATE CURL::libcurl)
