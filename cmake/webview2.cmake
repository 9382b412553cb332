# The WebView2 SDK of the Windows layer: its header and its loader DLL, from the NuGet package that
# scripts/install-deps restores into a folder outside the checkout, keyed by version.
set(ORVANE_WEBVIEW2_VERSION 1.0.2903.40)
if(DEFINED ENV{ORVANE_NUGET_DIR})
    set(nuget_default "$ENV{ORVANE_NUGET_DIR}")
else()
    set(nuget_default "$ENV{HOME}/.cache/orvane-nuget")
endif()
set(ORVANE_NUGET_DIR "${nuget_default}" CACHE PATH "Where scripts/install-deps restores NuGet packages")
set(ORVANE_WEBVIEW2_DIR ${ORVANE_NUGET_DIR}/microsoft.web.webview2/${ORVANE_WEBVIEW2_VERSION})
if(NOT EXISTS ${ORVANE_WEBVIEW2_DIR}/build/native/include/WebView2.h)
    message(FATAL_ERROR "the WebView2 SDK ${ORVANE_WEBVIEW2_VERSION} is missing from ${ORVANE_NUGET_DIR} (scripts/install-deps restores it)")
endif()
set(ORVANE_WEBVIEW2_LOADER ${ORVANE_WEBVIEW2_DIR}/runtimes/win-x64/native/WebView2Loader.dll)

# WORKAROUND: the header names "EventToken.h", which mingw-w64 ships in lower case; a folder of ours
# holds a header of that name that includes it. Can go when mingw-w64 matches the Windows SDK's case.
set(ORVANE_WEBVIEW2_SHIM ${CMAKE_BINARY_DIR}/webview2-shim)
file(CONFIGURE OUTPUT ${ORVANE_WEBVIEW2_SHIM}/EventToken.h CONTENT "#pragma once\n#include <eventtoken.h>\n")

add_library(orvane_webview2_sdk INTERFACE IMPORTED GLOBAL)
set_target_properties(orvane_webview2_sdk PROPERTIES
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${ORVANE_WEBVIEW2_DIR}/build/native/include;${ORVANE_WEBVIEW2_SHIM}"
    INTERFACE_INCLUDE_DIRECTORIES "${ORVANE_WEBVIEW2_DIR}/build/native/include;${ORVANE_WEBVIEW2_SHIM}")
