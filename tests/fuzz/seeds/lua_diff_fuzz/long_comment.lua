FernhollowDB = {
--[[ a block
1, 2 ]]
3; ;, 4 5--c
}
