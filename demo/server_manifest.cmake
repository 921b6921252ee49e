# Writes the demo server's MD5 manifest: one record for each downloadable
# code module, which lies at <VERSION>/<name> in the server folder.
#   cmake -DSERVER=dir -DVERSION=5.2.1.2 -DNAMES=a.dll.bytes,b.dll.bytes -DOUT=md5.json -P server_manifest.cmake
string(REPLACE "," ";" names "${NAMES}")
set(records)
foreach(name ${names})
  set(relative "${VERSION}/${name}")
  file(MD5 "${SERVER}/${relative}" md5)
  file(SIZE "${SERVER}/${relative}" size)
  list(APPEND records "{\"name\": \"${name}\", \"path\": \"${relative}\", \"md5\": \"${md5}\", \"size\": \"${size}\", \"channel\": \"release\", \"content\": \"${VERSION}\", \"isAsync\": false}")
endforeach()
list(JOIN records ",\n  " joined)
file(WRITE "${OUT}" "{\"md5Info\": [\n  ${joined}\n]}\n")
