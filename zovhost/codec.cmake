# Session text codecs of the stand-in host, over ICU; included by the zovhost build.
find_package(ICU REQUIRED COMPONENTS uc data)
add_library(zovhost_codec STATIC ${CMAKE_CURRENT_LIST_DIR}/codec.cpp)
target_include_directories(zovhost_codec PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zovhost_codec PUBLIC ICU::uc ICU::data)
