# Installs the build into a temporary prefix, builds the consumer against it and runs it.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "failed: ${ARGN}\n${output}")
    endif()
    set(last_output "${output}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# The consumer's main is the README's example, as printed there.
file(READ ${README} readme)
set(begin_marker "<!-- readme-library-snippet-begin -->")
string(FIND "${readme}" "${begin_marker}" begin)
string(FIND "${readme}" "<!-- readme-library-snippet-end -->" end)
if(begin LESS 0 OR end LESS begin)
    message(FATAL_ERROR "${README}: no library snippet between its markers")
endif()
string(LENGTH "${begin_marker}" marker_length)
math(EXPR begin "${begin} + ${marker_length}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${readme}" ${begin} ${length} snippet)
string(REGEX REPLACE "^[ \t\r\n]*```cpp\n" "" snippet "${snippet}")
string(REGEX REPLACE "```[ \t\r\n]*$" "" snippet "${snippet}")
set(source ${WORK_DIR}/source)
file(MAKE_DIRECTORY ${source})
file(COPY_FILE ${CONSUMER_SOURCE}/CMakeLists.txt ${source}/CMakeLists.txt)
file(WRITE ${source}/main.cpp "${snippet}")

run(${CMAKE_COMMAND} -S ${source} -B ${WORK_DIR}/build -G Ninja -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# A simulated cohort and its models, made by the installed tool in a user data folder of its own.
set(userdata ${WORK_DIR}/userdata)
file(MAKE_DIRECTORY ${userdata})
set(gatrix ${CMAKE_COMMAND} -E env GATRIX_USER_DATA=${userdata} ${prefix}/bin/gatrix)
run(${gatrix} simulate ${WORK_DIR}/cohort --patients 4 --events 6000 --seed 11)
set(dims "[\"FSC-A\", \"SSC-A\", \"SYTO 41\", \"CD45\", \"CD58\", \"CD20\", \"CD19\", \"CD10\", \"CD34\", \"CD38\"]")
file(WRITE ${WORK_DIR}/train.json "{\"batch\": {\"mode\": \"train\", \"dataPath\": \"cohort/diva\",
  \"resultPath\": \"results/train.csv\", \"day\": \"all\", \"tube\": \"all\", \"dimensions\": ${dims}},
  \"createModel\": {\"modelPath\": \"models\", \"minFscore\": 0.0, \"gmmConfig\": [
    {\"gate\": \"lymphocytes\", \"numGaussians\": 3}, {\"gate\": \"monocytes\", \"numGaussians\": 2},
    {\"gate\": \"granulocytes\", \"numGaussians\": 3}, {\"gate\": \"B precursors\", \"numGaussians\": 2},
    {\"gate\": \"blast\", \"numGaussians\": 3}]}}\n")
run(${gatrix} run ${WORK_DIR}/train.json --sequential)

# The example's own user data folder: the variable alone must take it there.
set(consumer_data ${WORK_DIR}/consumer-userdata)
file(MAKE_DIRECTORY ${consumer_data})
run(${CMAKE_COMMAND} -E env GATRIX_USER_DATA=${consumer_data} ${WORK_DIR}/build/consumer
    ${WORK_DIR}/cohort/diva/P001/P001.xml ${WORK_DIR}/models)
if(NOT last_output MATCHES "events [1-9][0-9]* blasts found [0-9]+ F-score [0-9.e-]+")
    message(FATAL_ERROR "unexpected consumer output:\n${last_output}")
endif()
message(STATUS "consumer: ${last_output}")
file(GLOB consumer_files ${consumer_data}/*)
if(NOT consumer_files)
    message(FATAL_ERROR "the consumer did not use GATRIX_USER_DATA (${consumer_data} is empty)")
endif()

# The installed tool runs from its prefix, without the build tree's library path.
run(${prefix}/bin/gatrix --help)
if(NOT last_output MATCHES "usage: gatrix")
    message(FATAL_ERROR "installed gatrix --help:\n${last_output}")
endif()
run(${prefix}/bin/gatrix info ${FIXTURE} --json)
if(NOT last_output MATCHES "\"events\": *1000")
    message(FATAL_ERROR "installed gatrix info:\n${last_output}")
endif()
