# Writes the platform root (ROOT) and its legacy variant (LEGACY_ROOT). Run as a script at every
# build; files are rewritten only when their content changes.
cmake_minimum_required(VERSION 3.25)

# Writes an Info.plist whose dictionary holds the given key and text value pairs.
function(write_info_plist path)
  set(body "")
  set(pairs ${ARGN})
  list(LENGTH pairs count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR valueIndex "${index} + 1")
    list(GET pairs ${index} key)
    list(GET pairs ${valueIndex} value)
    string(APPEND body "\t<key>${key}</key>\n\t<string>${value}</string>\n")
  endforeach()
  file(CONFIGURE OUTPUT "${path}" CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
${body}</dict>
</plist>
")
endfunction()

# Makes `link` a symbolic link whose content is `target`, unless it already is one.
function(ensure_symlink target link)
  if(IS_SYMLINK "${link}")
    file(READ_SYMLINK "${link}" current)
    if(current STREQUAL target)
      return()
    endif()
    file(REMOVE "${link}")
  elseif(EXISTS "${link}")
    file(REMOVE_RECURSE "${link}")
  endif()
  get_filename_component(parent "${link}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${target}" "${link}" SYMBOLIC)
endfunction()

# Links every entry of `source` into `destination` by a relative link, except the named ones.
function(link_entries_except source destination)
  file(MAKE_DIRECTORY "${destination}")
  file(GLOB entries RELATIVE "${source}" LIST_DIRECTORIES true "${source}/*" "${source}/.*")
  foreach(entry ${entries})
    if(entry IN_LIST ARGN)
      continue()
    endif()
    file(RELATIVE_PATH target "${destination}" "${source}/${entry}")
    ensure_symlink("${target}" "${destination}/${entry}")
  endforeach()
endfunction()

set(xcode "${ROOT}/Applications/Xcode.app")
set(developer "${xcode}/Contents/Developer")
set(privateFrameworks "${ROOT}/Library/Developer/PrivateFrameworks")

# The selected Xcode.
write_info_plist("${xcode}/Contents/Info.plist"
  CFBundleIdentifier com.apple.dt.Xcode
  CFBundleName Xcode
  CFBundleExecutable Xcode
  CFBundlePackageType APPL
  CFBundleShortVersionString 16.2
  CFBundleVersion 16.2)
write_info_plist("${developer}/Platforms/iPhoneSimulator.platform/Info.plist"
  CFBundleIdentifier com.apple.platform.iphonesimulator
  CFBundleName iPhoneSimulator
  Version 18.2)
write_info_plist("${developer}/Applications/Simulator.app/Contents/Info.plist"
  CFBundleIdentifier com.apple.iphonesimulator
  CFBundleName Simulator
  CFBundleExecutable Simulator
  CFBundlePackageType APPL)
file(MAKE_DIRECTORY "${xcode}/Contents/SharedFrameworks")

# The selection link is relative, so the whole root can move.
ensure_symlink("../../Applications/Xcode.app/Contents/Developer" "${ROOT}/var/db/xcode_select_link")
file(COPY "${SOURCE_DIR}/bin/xcode-select" DESTINATION "${ROOT}/usr/bin"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Private frameworks. Their executables are built straight into these folders.
write_info_plist("${privateFrameworks}/CoreSimulator.framework/Resources/Info.plist"
  CFBundleIdentifier com.apple.CoreSimulator
  CFBundleName CoreSimulator
  CFBundleExecutable CoreSimulator
  CFBundlePackageType FMWK
  CFBundleShortVersionString 1160.2
  CFBundleVersion 1160.2)
write_info_plist("${privateFrameworks}/CoreDevice.framework/Resources/Info.plist"
  CFBundleIdentifier com.apple.dt.CoreDevice
  CFBundleName CoreDevice
  CFBundleExecutable CoreDevice
  CFBundlePackageType FMWK
  CFBundleShortVersionString 506.7
  CFBundleVersion 506.7)
write_info_plist("${ROOT}/System/Library/PrivateFrameworks/AccessibilityPlatformTranslation.framework/Resources/Info.plist"
  CFBundleIdentifier com.apple.AccessibilityPlatformTranslation
  CFBundleName AccessibilityPlatformTranslation
  CFBundleExecutable AccessibilityPlatformTranslation
  CFBundlePackageType FMWK
  CFBundleShortVersionString 1.0
  CFBundleVersion 1)

# Device-type and runtime profiles (<Name>.simdevicetype, <Name>.simruntime) go here.
file(MAKE_DIRECTORY "${ROOT}/Library/Developer/CoreSimulator/Profiles/DeviceTypes")
file(MAKE_DIRECTORY "${ROOT}/Library/Developer/CoreSimulator/Profiles/Runtimes")

# Where the host's crash reporter leaves its reports.
file(MAKE_DIRECTORY "${ROOT}/Library/Logs/DiagnosticReports")

# The legacy variant: the same tree through links, but a CoreSimulator too old for the newer
# input path.
set(legacyFramework "Library/Developer/PrivateFrameworks/CoreSimulator.framework")
link_entries_except("${ROOT}" "${LEGACY_ROOT}" Library)
link_entries_except("${ROOT}/Library" "${LEGACY_ROOT}/Library" Developer)
link_entries_except("${ROOT}/Library/Developer" "${LEGACY_ROOT}/Library/Developer" PrivateFrameworks)
link_entries_except("${privateFrameworks}" "${LEGACY_ROOT}/Library/Developer/PrivateFrameworks" CoreSimulator.framework)
link_entries_except("${ROOT}/${legacyFramework}" "${LEGACY_ROOT}/${legacyFramework}" Resources)
link_entries_except("${ROOT}/${legacyFramework}/Resources" "${LEGACY_ROOT}/${legacyFramework}/Resources" Info.plist)
write_info_plist("${LEGACY_ROOT}/${legacyFramework}/Resources/Info.plist"
  CFBundleIdentifier com.apple.CoreSimulator
  CFBundleName CoreSimulator
  CFBundleExecutable CoreSimulator
  CFBundlePackageType FMWK
  CFBundleShortVersionString 1051.49
  CFBundleVersion 1051.49)

# Tests run as an unprivileged user and must read both trees, whatever the builder's umask.
execute_process(COMMAND chmod -R go+rX "${ROOT}" "${LEGACY_ROOT}" COMMAND_ERROR_IS_FATAL ANY)
