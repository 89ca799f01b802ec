import re,glob
rank={'base':0,'thesaurus':1,'storage':2,'update':2,'cli':3,'console':4,'run':5,'quillery_db':6,'web':7}
for f in sorted(glob.glob('src/*/*.h')+glob.glob('src/*/*.cpp')):
  room=f.split('/')[1]
  for inc in re.findall(r'^#include "(\w+)/[^"]+"',open(f).read(),re.M):
    if inc in rank and (rank[inc]>rank[room] or (inc!=room and rank[inc]==rank[room])):
      print(f,'->',inc)
