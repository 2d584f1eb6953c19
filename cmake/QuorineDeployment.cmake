# The deployment settings as the program holds them: the trust material that a settings file names by file
# (extraCaCertificateFile, installerPublicKeyFile; relative paths from the source folder) is read when the build is
# configured and put in as text (extraCaCertificatePem, installerPublicKeyPem), so that the program never reads trust
# from a path on the machine it runs on. A release build (packages, releases) refuses a file that names an extra
# certificate authority, or that says it is for development ("development": true): only development builds trust an
# extra authority or measure endpoints on private addresses. The Windows installer's code-signing certificate and key
# (codeSigningCertificateFile, codeSigningKeyFile) are left out: only the installer build reads them.
#
#   quorine_deployment_json(<settings file> <source folder> <release ON/OFF> <json out> <read files out>)
#
# Used by client/core/CMakeLists.txt, and as a script by the test of the release refusal:
#   cmake -DSETTINGS=... -DSOURCE_DIR=... -DRELEASE=ON -P QuorineDeployment.cmake
function(quorine_deployment_json settings source_dir release json_out files_out)
    file(READ "${settings}" json)
    string(JSON extra_ca ERROR_VARIABLE no_extra_ca GET "${json}" extraCaCertificateFile)
    if(release AND NOT no_extra_ca)
        message(FATAL_ERROR "${settings} names an extra certificate authority (extraCaCertificateFile), which only "
            "development builds may trust: a release or package build needs settings without one")
    endif()
    string(JSON development ERROR_VARIABLE no_development GET "${json}" development)
    if(release AND NOT no_development AND development)
        message(FATAL_ERROR "${settings} is for development (\"development\": true), which a release or package "
            "build refuses")
    endif()
    set(read_files "")
    foreach(keys "extraCaCertificateFile;extraCaCertificatePem" "installerPublicKeyFile;installerPublicKeyPem")
        list(GET keys 0 file_key)
        list(GET keys 1 pem_key)
        string(JSON path ERROR_VARIABLE json_error GET "${json}" ${file_key})
        if(json_error)
            if(NOT json_error MATCHES "not found")
                message(FATAL_ERROR "${settings}: ${json_error}")
            endif()
            continue()
        endif()
        if(NOT IS_ABSOLUTE "${path}")
            set(path "${source_dir}/${path}")
        endif()
        if(NOT EXISTS "${path}")
            message(FATAL_ERROR "${settings}: ${file_key} names ${path}, which does not exist "
                "(scripts/dev-ca makes the development ones)")
        endif()
        file(READ "${path}" pem)
        string(REPLACE "\\" "\\\\" pem "${pem}")
        string(REPLACE "\"" "\\\"" pem "${pem}")
        string(REPLACE "\r" "" pem "${pem}")
        string(REPLACE "\n" "\\n" pem "${pem}")
        string(JSON json SET "${json}" ${pem_key} "\"${pem}\"")
        string(JSON json REMOVE "${json}" ${file_key})
        list(APPEND read_files "${path}")
    endforeach()
    # The installer's signing material is the build's, never the program's.
    foreach(build_only codeSigningCertificateFile codeSigningKeyFile)
        string(JSON json ERROR_VARIABLE absent REMOVE "${json}" ${build_only})
    endforeach()
    set(${json_out} "${json}" PARENT_SCOPE)
    set(${files_out} "${read_files}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    quorine_deployment_json("${SETTINGS}" "${SOURCE_DIR}" "${RELEASE}" json files)
endif()
