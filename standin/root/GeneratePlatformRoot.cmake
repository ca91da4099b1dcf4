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

# An application bundle run by vnsim-app: Info.plist, an executable stub for the architectures
# given (a platform path, so it runs wherever the bundle is copied) and, with groups, an
# Entitlements.plist declaring them. Without an identifier the Info.plist names none.
function(app_bundle bundle identifier name architectures groups)
  file(MAKE_DIRECTORY "${bundle}")
  if(identifier)
    write_info_plist("${bundle}/Info.plist" CFBundleIdentifier ${identifier} CFBundleName ${name}
      CFBundleExecutable ${name} CFBundlePackageType APPL)
  else()
    write_info_plist("${bundle}/Info.plist" CFBundleName ${name} CFBundleExecutable ${name} CFBundlePackageType APPL)
  endif()
  execute_process(COMMAND "${MACHO_STUB}" "${bundle}/${name}"
    "/Library/Developer/PrivateFrameworks/CoreSimulator.framework/Resources/bin/vnsim-app"
    "${identifier}.${name}" ${architectures} COMMAND_ERROR_IS_FATAL ANY)
  if(groups)
    set(items "")
    foreach(group ${groups})
      string(APPEND items "\t\t<string>${group}</string>\n")
    endforeach()
    write_plist("${bundle}/Entitlements.plist"
      "\t<key>com.apple.security.application-groups</key>\n\t<array>\n${items}\t</array>\n")
  endif()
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
file(COPY "${SOURCE_DIR}/bin/Simulator" DESTINATION "${developer}/Applications/Simulator.app/Contents/MacOS"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(MAKE_DIRECTORY "${xcode}/Contents/SharedFrameworks")
write_info_plist("${xcode}/Contents/SharedFrameworks/SimulatorKit.framework/Resources/Info.plist"
  CFBundleIdentifier com.apple.SimulatorKit
  CFBundleName SimulatorKit
  CFBundleExecutable SimulatorKit
  CFBundlePackageType FMWK
  CFBundleShortVersionString 1.0
  CFBundleVersion 1)

# The selection link is relative, so the whole root can move.
ensure_symlink("../../Applications/Xcode.app/Contents/Developer" "${ROOT}/var/db/xcode_select_link")
file(COPY "${SOURCE_DIR}/bin/xcode-select" "${SOURCE_DIR}/bin/sample" "${SOURCE_DIR}/bin/lipo"
  "${SOURCE_DIR}/bin/otool" "${SOURCE_DIR}/bin/install_name_tool" "${SOURCE_DIR}/bin/codesign"
  DESTINATION "${ROOT}/usr/bin"
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# The trace recorder lives in the developer folder.
file(COPY "${SOURCE_DIR}/bin/xctrace" DESTINATION "${developer}/usr/bin"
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

# Device-type and runtime profiles, read by the simulator framework's service context.
set(profiles "${ROOT}/Library/Developer/CoreSimulator/Profiles")
file(MAKE_DIRECTORY "${profiles}/DeviceTypes")
file(MAKE_DIRECTORY "${profiles}/Runtimes")

# Writes an XML property list whose top-level dictionary has the given body.
function(write_plist path body)
  file(CONFIGURE OUTPUT "${path}" CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
${body}</dict>
</plist>
" @ONLY)
endfunction()

# A device type: its display name, identifier suffix, product family and main screen in pixels.
function(device_type name suffix family width height scale)
  write_plist("${profiles}/DeviceTypes/${name}.simdevicetype/Contents/Resources/profile.plist"
"\t<key>identifier</key>\n\t<string>com.quorvel.vnsim.SimDeviceType.${suffix}</string>
\t<key>name</key>\n\t<string>${name}</string>
\t<key>productFamilyID</key>\n\t<integer>${family}</integer>
\t<key>mainScreenWidth</key>\n\t<integer>${width}</integer>
\t<key>mainScreenHeight</key>\n\t<integer>${height}</integer>
\t<key>mainScreenScale</key>\n\t<real>${scale}</real>
")
endfunction()

device_type("Test Phone" test-phone 1 640 1136 2)
device_type("iPhone 15" iPhone-15 1 1179 2556 3)
device_type("iPad Air 11-inch (M2)" iPad-Air-11-inch-M2 2 1640 2360 2)
device_type("Apple TV 4K (3rd generation)" Apple-TV-4K-3rd-generation 3 1920 1080 1)
device_type("Apple Watch Series 9 (45mm)" Apple-Watch-Series-9-45mm 4 396 484 2)

# The device services a runtime vends.
set(allServices getdisplayinfo displayinfoupdates remote.universalhidservice remote.hid.digitizer
    remote.hid.vendordefined monitormotion remote.devicecontrol.orientation)
set(allButMotion getdisplayinfo displayinfoupdates remote.universalhidservice remote.hid.digitizer
    remote.hid.vendordefined remote.devicecontrol.orientation)

# A runtime: platform, version, build, supported product families (a list), vended services (a
# list of feature names), whether it reports motion capabilities and whether its displays are
# described as screens.
function(runtime platform version build families services motion newStyleScreens)
  string(REPLACE "." "-" dashed "${version}")
  set(identifier "com.quorvel.vnsim.SimRuntime.${platform}-${dashed}")
  set(bundle "${profiles}/Runtimes/${platform} ${version}.simruntime/Contents")
  write_info_plist("${bundle}/Info.plist"
    CFBundleIdentifier ${identifier}
    CFBundleName "${platform} ${version}"
    CFBundlePackageType XPLG
    CFBundleShortVersionString ${version}
    CFBundleVersion ${build})
  set(familyItems "")
  foreach(family ${families})
    string(APPEND familyItems "\t\t<integer>${family}</integer>\n")
  endforeach()
  set(serviceItems "")
  foreach(service ${services})
    string(APPEND serviceItems "\t\t<string>com.apple.coredevice.feature.${service}</string>\n")
  endforeach()
  set(body "\t<key>identifier</key>\n\t<string>${identifier}</string>
\t<key>name</key>\n\t<string>${platform} ${version}</string>
\t<key>platform</key>\n\t<string>${platform}</string>
\t<key>versionString</key>\n\t<string>${version}</string>
\t<key>buildVersionString</key>\n\t<string>${build}</string>
\t<key>supportedProductFamilyIDs</key>\n\t<array>\n${familyItems}\t</array>
\t<key>VNServices</key>\n\t<array>\n${serviceItems}\t</array>
\t<key>VNNewStyleScreens</key>\n\t<${newStyleScreens}/>
")
  if(motion)
    string(APPEND body "\t<key>VNMotionCapabilities</key>
\t<dict>\n\t\t<key>hingeAngle</key>\n\t\t<false/>\n\t\t<key>deviceMotionState</key>\n\t\t<true/>\n\t</dict>
")
  endif()
  write_plist("${bundle}/Resources/profile.plist" "${body}")
  file(MAKE_DIRECTORY "${bundle}/Resources/RuntimeRoot")
  # The runtime's tools: Mach-O stubs naming the stand-in's multi-call tool program.
  foreach(tool bin/launchctl usr/bin/defaults usr/bin/log)
    set(stub "${bundle}/Resources/RuntimeRoot/${tool}")
    get_filename_component(stubFolder "${stub}" DIRECTORY)
    file(MAKE_DIRECTORY "${stubFolder}")
    file(RELATIVE_PATH program "${stubFolder}" "${privateFrameworks}/CoreSimulator.framework/Resources/bin/vnsim-simtools")
    get_filename_component(toolName "${tool}" NAME)
    execute_process(COMMAND "${MACHO_STUB}" "${stub}" "${program}" "${identifier}.${toolName}" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  # The runtime's own applications.
  app_bundle("${bundle}/Resources/RuntimeRoot/Applications/MobileSafari.app" com.apple.mobilesafari MobileSafari
    arm64 "")
  app_bundle("${bundle}/Resources/RuntimeRoot/Applications/Preferences.app" com.apple.Preferences Preferences
    arm64 "")
endfunction()

runtime(iOS 18.2 22C150 "1;2" "${allServices}" TRUE true)
runtime(iOS 17.5 21F79 "1;2" "${allButMotion}" FALSE false)
runtime(iOS 16.4 20E247 "1;2" "" FALSE false)
runtime(tvOS 18.2 22K154 "3" "${allServices}" TRUE true)
runtime(watchOS 11.2 22S99 "4" "${allServices}" TRUE true)

# Application bundles the tests install: Demo (arm64, one group), Groups (two groups, one shared
# with Demo), X86Only, NoIdentifier and one carrying a system application's identifier.
if(APP_FIXTURES)
  app_bundle("${APP_FIXTURES}/Demo.app" com.quorvel.vnsim.Demo Demo arm64 "group.com.quorvel.vnsim.shared")
  app_bundle("${APP_FIXTURES}/Groups.app" com.quorvel.vnsim.Groups Groups "arm64;x86_64"
    "group.com.quorvel.vnsim.shared;group.com.quorvel.vnsim.groups")
  app_bundle("${APP_FIXTURES}/X86Only.app" com.quorvel.vnsim.X86Only X86Only x86_64 "")
  app_bundle("${APP_FIXTURES}/NoIdentifier.app" "" NoIdentifier arm64 "")
  app_bundle("${APP_FIXTURES}/FakeSafari.app" com.apple.mobilesafari FakeSafari arm64 "")
  execute_process(COMMAND chmod -R go+rX "${APP_FIXTURES}" COMMAND_ERROR_IS_FATAL ANY)
endif()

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
